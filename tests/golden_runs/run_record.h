// The recorded outcome of one run of the vboard command: exit status,
// instruction count, diagnostics, display text and pin trace, kept as text
// under records/ and compared with a fresh run of the same command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::test {

// One output of a run, as lines. A short output is kept verbatim; a long one
// (a traced PWM pin writes millions of lines) as at most kMaxGroups digests of
// consecutive groups of lines, each with its group's first line, so that a
// difference is still placed within a stretch of lines and of time.
struct OutputRecord {
  static constexpr std::size_t kVerbatimLines = 400;
  static constexpr std::size_t kBlockLines = 256;  // a group is a whole number of blocks
  static constexpr std::size_t kMaxGroups = 400;

  struct Group {
    std::size_t first_line = 0;  // 1-based
    std::uint64_t digest = 0;
    std::string first_text;
    bool operator==(const Group&) const = default;
  };

  std::size_t line_count = 0;
  // Verbatim when group_lines is 0; otherwise groups of group_lines lines
  // (a fresh run's record keeps its first lines here as well).
  std::vector<std::string> lines;
  std::size_t group_lines = 0;
  std::vector<Group> groups;

  bool verbatim() const { return group_lines == 0; }
};

// Builds an OutputRecord from lines given one at a time, keeping one digest
// per block of lines. `group_lines` 0 chooses the group size from the count.
class OutputDigester {
 public:
  void add(std::string_view line);
  OutputRecord finish(std::size_t group_lines = 0);

 private:
  void end_block();

  std::size_t count_ = 0;
  std::vector<std::string> first_lines_;  // the first kVerbatimLines + 1
  std::uint64_t block_digest_ = 0;
  std::vector<std::uint64_t> block_digests_;
  std::vector<std::string> block_first_;
};

// The record of a whole text; an output that stops within a line differs from
// one that ends the line.
OutputRecord record_of(std::string_view text, std::size_t group_lines = 0);

struct RunRecord {
  std::string command;  // the arguments after the image, for the reader
  int status = -1;
  std::uint64_t instructions = 0;
  OutputRecord diagnostics;  // standard error, wall-clock figures and the count left out
  OutputRecord lcd;
  OutputRecord trace;
};

// Standard error without what depends on the host: the summary line
// "vboard: simulated T s, C instructions, wall W s, Rx real time" becomes
// "vboard: simulated T s, N instructions" with C in `instructions`. Empty
// optional when there is no summary line.
std::optional<std::string> stable_diagnostics(const std::string& err, std::uint64_t& instructions);

std::string format_record(const RunRecord& record);
// Throws std::runtime_error naming the line that cannot be read.
RunRecord parse_record(const std::string& text);

// Where `now` departs from `recorded`, in words ("lines 257-512 differ: ..."),
// or empty when they agree. `now` is made with recorded's group size.
std::string first_difference(const OutputRecord& recorded, const OutputRecord& now);

}  // namespace vboard::test
