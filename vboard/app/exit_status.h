// The command's exit statuses, in one table: main() returns them, the help
// lists them (exit_status_help()), and the README's table is this table
// (a test compares the two). Text between backquotes is code in the README.
#pragma once

#include <span>
#include <string>

namespace vboard::cli {

inline constexpr int kExitRanToTheEnd = 0;
inline constexpr int kExitOutputFailed = 1;
inline constexpr int kExitExpectationFailed = 1;  // a scenario's
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitStuck = 3;
inline constexpr int kExitGdbPort = 4;
inline constexpr int kExitSignalBase = 128;  // + the signal's number

struct ExitStatus {
  const char* statuses;  // "0", or "130, 143"
  const char* when;
};

inline constexpr ExitStatus kExitStatuses[] = {
    {"0", "the run ended at its `--for`, or every expectation of the scenario held"},
    {"1", "an output could not be written (`--trace /dev/full`, a folder that does not exist, a pipe closed by its "
          "reader, a file-size limit; the line says why), or an expectation of the scenario failed"},
    {"2", "bad input: the command line, the image (a broken ELF, a directory, a device), a malformed scenario, an "
          "output that is a directory, one file or standard output named for two outputs (by whatever names reach "
          "it; a device such as `/dev/null` may take several) or for an output and an input"},
    {"3", "the program got stuck: the core locked up, or sits in a fault or default handler it never leaves; the "
          "report says where, with `CFSR` and `HFSR`"},
    {"4", "the port of `--gdb`, or serve's `--port`, cannot be listened on (in use, or not allowed); no output is "
          "opened"},
    {"130, 143", "interrupted by SIGINT (Ctrl-C) or SIGTERM: the summary is printed and every output is complete "
                 "and well-formed up to that instant (one blocked in a pipe nobody reads is cut where it stood); "
                 "serve ends only so"},
};

// The table as the help gives it: each status, its text wrapped beside it.
std::string exit_status_help();

}  // namespace vboard::cli
