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
#include "time/sim_time.h"

namespace vboard::cli {

// An output that could not be written: the run stops, status 1.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A named output: standard output for "-", else a file we own.
struct Output {
  std::string path;
  std::string option;
  std::ostream* stream = nullptr;
  // A file's buffer, declared first so that it outlives the file's last
  // flush: large, since a traced PWM pin writes thousands of lines a second.
  std::unique_ptr<char[]> buffer;
  std::unique_ptr<std::ofstream> file;

  // Throws OutputError once a write to it has failed.
  void check();
  void flush();
};

// Throws OutputError when the file cannot be created.
Output open_output(const std::string& path, const std::string& option);

// Bad output names are bad input (UsageError, status 2), found before
// anything is read or written: a directory, or one file named for two
// outputs or for an output and an input (the image, the scenario).
void check_output_names(const RunOptions& options);

// "simulated 2.000000000 s, 144000000 instructions, wall 0.012 s, 167x real time"
std::string summary_line(SimDuration simulated, std::uint64_t instructions, double wall_seconds);

}  // namespace vboard::cli
