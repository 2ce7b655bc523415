/*
 * Reduces the output of a run to a record that can be kept as text, read back and compared. Lines
 * pass one at a time through OutputDigester, which holds only the first lines and a digest per
 * block, so a huge trace needs little memory; finish() then gives either the lines themselves or
 * digests of groups of blocks. format_record and parse_record mirror each other and must change
 * together. first_difference compares digests only between records of one group size, so the new
 * output has to be finished with the recorded size.
 */
#include "run_record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace vboard::test {

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325u;

// FNV-1a: a change of any byte, line end or the order of lines changes it.
void fnv(std::uint64_t& h, unsigned char c) {
  // The exclusive or comes before the multiplication, as FNV-1a requires; the product wraps modulo
  // 2^64 by design.
  h ^= c;
  h *= 0x100000001b3u;
}

// A line end closes a line rather than separating two: "a\nb\n" gives two lines, and empty text
// none. A last line without its end looks the same as one with it, so record_of marks that case
// itself.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string quote(const std::string& line) { return "\"" + line + "\""; }

}  // namespace

// Starts a block when the count is a multiple of kBlockLines and stores its digest once the block
// is full; finish() stores that of a partly filled last block.
void OutputDigester::add(std::string_view line) {
  if (count_ % OutputRecord::kBlockLines == 0) {
    block_digest_ = kFnvBasis;
    block_first_.emplace_back(line);
  }
  // One line more than kVerbatimLines is kept, so that first_difference can quote the first extra
  // line when a verbatim record has been outgrown.
  if (first_lines_.size() <= OutputRecord::kVerbatimLines) first_lines_.emplace_back(line);
  for (char c : line) fnv(block_digest_, static_cast<unsigned char>(c));
  // Hashing the line end keeps "ab", "c" apart from "a", "bc".
  fnv(block_digest_, '\n');
  ++count_;
  if (count_ % OutputRecord::kBlockLines == 0) block_digests_.push_back(block_digest_);
}

// Call it once, after the last line, as it moves the kept lines out. A group_lines of 0 lets the
// line count choose the form; another value forces groups even on short output, so that it can be
// compared with a grouped record.
OutputRecord OutputDigester::finish(std::size_t group_lines) {
  if (count_ % OutputRecord::kBlockLines != 0) block_digests_.push_back(block_digest_);
  OutputRecord r;
  r.line_count = count_;
  r.lines = std::move(first_lines_);
  if (group_lines == 0 && count_ <= OutputRecord::kVerbatimLines) return r;
  const std::size_t blocks = block_digests_.size();
  std::size_t per_group = group_lines / OutputRecord::kBlockLines;
  // Rounds up to keep within kMaxGroups: kMaxGroups blocks give one block per group, and one block
  // more gives two.
  if (per_group == 0) per_group = std::max<std::size_t>(1, (blocks + OutputRecord::kMaxGroups - 1) / OutputRecord::kMaxGroups);
  r.group_lines = per_group * OutputRecord::kBlockLines;
  // A group's digest: FNV-1a over its blocks' digests.
  for (std::size_t b = 0; b < blocks; b += per_group) {
    // The digests are fed in lowest byte first, so the result does not depend on the machine's
    // byte order.
    std::uint64_t h = kFnvBasis;
    for (std::size_t i = b; i < std::min(blocks, b + per_group); ++i)
      for (int byte = 0; byte < 8; ++byte) fnv(h, static_cast<unsigned char>(block_digests_[i] >> (8 * byte)));
    r.groups.push_back({b * OutputRecord::kBlockLines + 1, h, block_first_[b]});
  }
  return r;
}

OutputRecord record_of(std::string_view text, std::size_t group_lines) {
  OutputDigester d;
  std::vector<std::string> lines = split_lines(text);
  // Text that is not empty yields at least one line, so back() is valid here.
  if (!text.empty() && text.back() != '\n') lines.back() += " <no line end>";
  for (const std::string& line : lines) d.add(line);
  return d.finish(group_lines);
}

// Cuts the summary line after the instruction count, as the wall time differs from run to run, and
// puts N for the count, which is handed back separately. Without a well-formed summary the result
// is nullopt.
std::optional<std::string> stable_diagnostics(const std::string& err, std::uint64_t& instructions) {
  static const std::string kSummary = "vboard: simulated ";
  static const std::string kCount = " instructions";
  std::string out;
  bool found = false;
  for (const std::string& line : split_lines(err)) {
    std::string kept = line;
    if (line.rfind(kSummary, 0) == 0) {
      // "vboard: simulated 10.000000000 s, 359832383 instructions, wall ..."
      const std::size_t count_end = line.find(kCount);
      // Searching backwards from the count's end finds the comma right before the number: the line
      // above gives the digits 359832383 and is kept as "vboard: simulated 10.000000000 s, N
      // instructions".
      const std::size_t count_start = count_end == std::string::npos ? count_end : line.rfind(", ", count_end);
      if (count_start == std::string::npos) return std::nullopt;
      const std::string digits = line.substr(count_start + 2, count_end - count_start - 2);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      instructions = std::stoull(digits);
      kept = line.substr(0, count_start + 2) + "N" + kCount;
      found = true;
    }
    out += kept + "\n";
  }
  if (!found) return std::nullopt;
  return out;
}

namespace {

void format_output(std::ostringstream& out, const char* name, const OutputRecord& r) {
  out << name << ' ' << r.line_count << " lines";
  if (r.verbatim()) {
    out << '\n';
    for (const std::string& line : r.lines) out << "  " << line << '\n';
    return;
  }
  out << " in groups of " << r.group_lines << ": first line, digest, its text\n";
  for (const OutputRecord::Group& g : r.groups) {
    // Sixteen hexadecimal digits and the terminating zero.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016" PRIx64, g.digest);
    out << "  " << g.first_line << ' ' << digest << ' ' << g.first_text << '\n';
  }
}

// Reads a record strictly from top to bottom: fields must be asked for in the order format_record
// writes them, and a mismatch throws with its line number.
class RecordReader {
 public:
  explicit RecordReader(const std::string& text) : lines_(split_lines(text)) {}

  // The rest of the line after "<key> ".
  std::string field(const std::string& key) {
    const std::string& line = next();
    if (line.rfind(key + " ", 0) != 0) fail("expected \"" + key + " ...\"");
    return line.substr(key.size() + 1);
  }

  std::uint64_t number(const std::string& key) {
    const std::string text = field(key);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) fail("expected a number");
    return std::stoull(text);
  }

  OutputRecord output(const std::string& key) {
    OutputRecord r;
    const std::string head = field(key);
    std::size_t group_lines = 0;
    // A verbatim head such as "3 lines" matches one number and leaves group_lines at 0; a grouped
    // head matches both.
    if (std::sscanf(head.c_str(), "%zu lines in groups of %zu", &r.line_count, &group_lines) < 1)
      fail("expected a line count");
    r.group_lines = group_lines;
    if (!r.verbatim() && r.group_lines % OutputRecord::kBlockLines != 0) fail("a group is a whole number of blocks");
    // Rounded up for a short last group: 2500 lines in groups of 1000 would need 3 entries.
    const std::size_t entries = r.verbatim() ? r.line_count : (r.line_count + r.group_lines - 1) / r.group_lines;
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string& line = next();
      if (line.rfind("  ", 0) != 0) fail("expected an indented line");
      if (r.verbatim()) {
        r.lines.push_back(line.substr(2));
        continue;
      }
      OutputRecord::Group g;
      char digest[17] = {};
      int text_at = 0;
      // %n is not counted in the result, hence 2; it stores where the text begins.
      if (std::sscanf(line.c_str(), "  %zu %16[0-9a-f] %n", &g.first_line, digest, &text_at) != 2 || text_at == 0)
        fail("expected \"<line> <digest> <text>\"");
      g.digest = std::stoull(digest, nullptr, 16);
      g.first_text = line.substr(static_cast<std::size_t>(text_at));
      r.groups.push_back(std::move(g));
    }
    return r;
  }

  void finish() {
    if (at_ < lines_.size()) {
      // fail() names the line last read, so step onto the unexpected one first.
      ++at_;
      fail("unexpected line");
    }
  }

 private:
  const std::string& next() {
    if (at_ >= lines_.size()) throw std::runtime_error("the record ends early (line " + std::to_string(at_ + 1) + ")");
    return lines_[at_++];
  }
  [[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("record line " + std::to_string(at_) + ": " + why);
  }

  std::vector<std::string> lines_;
  // Index of the next line, and so also the number, from 1, of the line last returned.
  std::size_t at_ = 0;
};

}  // namespace

std::string format_record(const RunRecord& record) {
  std::ostringstream out;
  out << "command " << record.command << '\n';
  out << "status " << record.status << '\n';
  out << "instructions " << record.instructions << '\n';
  format_output(out, "diagnostics", record.diagnostics);
  format_output(out, "lcd", record.lcd);
  format_output(out, "trace", record.trace);
  return out.str();
}

RunRecord parse_record(const std::string& text) {
  RecordReader in(text);
  RunRecord r;
  r.command = in.field("command");
  r.status = static_cast<int>(in.number("status"));
  r.instructions = in.number("instructions");
  r.diagnostics = in.output("diagnostics");
  r.lcd = in.output("lcd");
  r.trace = in.output("trace");
  in.finish();
  return r;
}

// An empty result means no difference was found. The recorded side's form decides how the two are
// compared.
std::string first_difference(const OutputRecord& recorded, const OutputRecord& now) {
  std::string counts;
  if (recorded.line_count != now.line_count)
    counts = "recorded " + std::to_string(recorded.line_count) + " lines, now " + std::to_string(now.line_count) + "; ";
  if (recorded.verbatim()) {
    // `now` holds its first lines whatever its form.
    const std::size_t n = std::min(recorded.lines.size(), now.lines.size());
    for (std::size_t i = 0; i < n; ++i)
      if (recorded.lines[i] != now.lines[i])
        return counts + "line " + std::to_string(i + 1) + " was " + quote(recorded.lines[i]) + ", now " +
               quote(now.lines[i]);
    if (counts.empty()) return {};
    // The counts differ but the shared lines agree, so one side has a line at index n. With 3
    // lines recorded and 5 now, longer[3] is the fourth line.
    const auto& longer = now.lines.size() > n ? now.lines : recorded.lines;
    return counts + "the first " + std::to_string(n) + " agree; then " +
           (now.lines.size() > n ? "now " : "recorded ") + quote(longer[n]);
  }
  if (recorded.group_lines != now.group_lines) return counts + "kept in groups of another size";
  const std::size_t n = std::min(recorded.groups.size(), now.groups.size());
  for (std::size_t i = 0; i < n; ++i) {
    const OutputRecord::Group& a = recorded.groups[i];
    const OutputRecord::Group& b = now.groups[i];
    if (a == b) continue;
    // A digest only tells which group changed, so the whole range is reported, cut at the longer
    // output's end: with groups of 1000 and 2500 lines, the third group reads 2001-2500.
    const std::size_t last = std::min(std::max(recorded.line_count, now.line_count), b.first_line + now.group_lines - 1);
    return counts + "lines " + std::to_string(b.first_line) + "-" + std::to_string(last) +
           " differ, the first " + std::to_string(b.first_line - 1) + " agree; that stretch began " +
           quote(a.first_text) + ", now " + quote(b.first_text);
  }
  if (counts.empty()) return {};
  return counts + "the first " + std::to_string(n * now.group_lines) + " agree";
}

}  // namespace vboard::test
