// The command line and the durations in it on arbitrary text: one argument
// per line. A command line is either refused with a one-line UsageError or
// parsed into options within their stated limits; a duration is either
// refused with a reason or a value that formats back to the same nanoseconds.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli_options.h"
#include "time/sim_time.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t begin = 0; begin < text.size();) {  // a last newline ends the last line
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    args.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }

  using namespace vboard;
  try {
    const cli::Command command = cli::parse_command_line(args);
    if (!command.help) {
      check(!command.run.image.empty());
      // Under a debugger without --for the run has no end of its own.
      check(command.run.run_for <= cli::kLongestRun || (command.run.gdb_port && command.run.run_for == kNever));
      for (const KeyHold& h : command.run.holds) check(h.length > 0 && h.start + h.length <= cli::kLongestRun);
      for (const SimTime t : command.run.resets) check(t <= cli::kLongestRun);
    }
  } catch (const cli::UsageError& e) {
    check(std::string_view(e.what()).find('\n') == std::string_view::npos);
  }

  for (const std::string& arg : args) {
    std::string why;
    const auto d = parse_duration(arg, &why);
    check(d.has_value() == why.empty());
    // Whole nanoseconds come back as the same count.
    const std::string_view digits = std::string_view(arg).substr(0, arg.size() >= 2 ? arg.size() - 2 : 0);
    if (d && arg.ends_with("ns") && !digits.empty() && digits.size() <= 18 &&
        digits.find_first_not_of("0123456789") == std::string_view::npos)
      check(to_nanoseconds(*d) == std::stoull(std::string(digits)));
  }
  return 0;
}
