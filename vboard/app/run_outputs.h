// The command's output files (--trace, --vcd, --lcd), shared by the line
// run and the interactive view: their names checked before anything is
// written, opened with a large buffer, and each write's failure turned into
// one error; and the summary line both print at the end.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli_options.h"
#include "output_buffer.h"
#include "time/sim_time.h"

namespace vboard::cli {

// An output that could not be written: the run stops, status 1.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Standard output through an OutputBuffer while the run lasts (the "-"
// outputs and --leds), so that its failures keep their reason and a signal
// does not wait on it; the stream's own buffer is put back after.
class StandardOutput {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  OutputBuffer& buffer() { return buffer_; }

 private:
  OutputBuffer buffer_;
  std::streambuf* saved_;
};

// A named output: standard output for "-", else a file we own.
struct Output {
  std::string path;
  std::string option;
  std::ostream* stream = nullptr;
  OutputBuffer* buffer = nullptr;  // whose error says why a write failed
  // A file's own buffer (large, since a traced PWM pin writes thousands of
  // lines a second) and stream.
  std::unique_ptr<OutputBuffer> file_buffer;
  std::unique_ptr<std::ostream> file;

  // Throws OutputError once a write to it has failed, with the reason.
  void check();
  void flush();
};

// Throws OutputError when the file cannot be created. "-" is standard
// output, through `standard_output` when given.
Output open_output(const std::string& path, const std::string& option, StandardOutput* standard_output = nullptr);

// Bad output names are bad input (UsageError, status 2), found before
// anything is read or written: a directory, or one file named for two
// outputs or for an output and an input (the image, the scenario).
// Names are compared by the file they will be (symlinks and "." resolved,
// files that do not exist yet included), standard output by whichever name
// reaches it; a character device may take several outputs.
void check_output_names(const RunOptions& options);
// Before any output is opened: each named one can be (OutputError if not),
// so that a run refused for one leaves the others as they were.
void check_outputs_can_be_opened(const RunOptions& options);

// "simulated 2.000000000 s, 144000000 instructions, wall 0.012 s, 167x real time"
std::string summary_line(SimDuration simulated, std::uint64_t instructions, double wall_seconds);
// "SIGINT", "SIGTERM", for the line that says a signal ended the run.
const char* signal_name(int signal);
// A whole number from 100 on, three significant digits below; never in
// exponent form (1058, not 1.06e+03; 0.00000435, not 4.35e-06).
std::string ratio_text(double ratio);

}  // namespace vboard::cli
