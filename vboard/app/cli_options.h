// The command line of `vboard`, parsed without touching a board.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "output/vcd_writer.h"
#include "session/session.h"
#include "time/sim_time.h"

namespace vboard::cli {

inline constexpr SimDuration kDefaultRunFor = seconds(10);
// The longest run, and so the latest instant of a hold or a reset: the
// longest duration the board accepts anywhere.
inline constexpr SimDuration kLongestRun = kLongestDuration;
inline constexpr const char* kLongestRunText = kLongestDurationText;

// Options that do not go together, in one table: the command refuses each
// pair with its reason ("--a and --b cannot be combined: why"), the help
// lists them and the README's table is this table (a test compares them).
// Which outputs may share standard output is a rule of its own.
struct Exclusion {
  const char* option;
  const char* other;
  const char* why;
};
inline constexpr Exclusion kExclusions[] = {
    {"--realtime", "--gdb", "time runs only while gdb lets the program run"},
    {"--gdb", "--scenario", "a scenario runs the board by itself"},
    {"--lcd", "--no-display", "there is no display to show"},
    {"--interactive", "--scenario", "the view shows the board itself, in real time"},
    {"--interactive", "--gdb", "the view shows the board itself, in real time"},
    {"--interactive", "--leds", "the view shows the board itself, in real time"},
    {"--interactive", "--realtime", "the view shows the board itself, in real time"},
    {"--for", "--scenario", "the scenario's steps say how long it runs"},
};

struct RunOptions {
  std::string image;
  SimDuration run_for = kDefaultRunFor;
  bool run_for_given = false;  // the interactive view runs on until q without --for
  std::optional<std::string> trace;  // "-" is standard output
  std::optional<std::string> vcd;    // "-" is standard output
  VcdWriter::Timescale vcd_timescale;  // the VCD's unit, 1 ns unless given
  std::optional<std::string> lcd;    // the display's text, "-" is standard output
  bool leds = false;                 // show the LED bank on standard output
  bool leds_edges = false;           // every edge of a PWM-driven LED, not its brightness
  std::vector<KeyHold> holds;
  bool hse_present = true;
  bool display_present = true;
  bool lse_present = true;
  std::vector<SimTime> resets;  // the reset line pulled at these instants
  bool fast_forward = true;
  bool defer_unheard_pins = true;
  bool realtime = false;
  SimDuration bounce = 0;     // every key press and release bounces this long
  std::uint64_t seed = 1;     // picks the bounce pattern
  // Serve a debugger on 127.0.0.1 at this port (0: any free one); the run
  // then has no end unless --for gives one.
  std::optional<std::uint16_t> gdb_port;
  std::optional<std::string> scenario;  // a scenario file to run and check
  bool interactive = false;   // the full-screen terminal view
};

inline constexpr std::uint16_t kDefaultServePort = 8000;

struct Command {
  bool help = false;  // print usage and exit; `run` is empty then
  bool serve = false;  // `vboard serve`: `run` holds the image and the board options
  std::uint16_t port = kDefaultServePort;  // serve's; 0: any free one
  RunOptions run;
};

// A bad command line. what() is one line naming the culprit, without the
// "vboard: " prefix, e.g. `bad duration "2x" for --for`.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `args` excludes the program name. Throws UsageError.
Command parse_command_line(std::span<const std::string> args);

// "PA0@1.5s+200ms": key PA0 pressed from 1.5 s for 200 ms. Throws UsageError.
KeyHold parse_hold(std::string_view text);

std::string usage();

// The session the options describe: the image, the board, the bounce.
SessionOptions session_options(const RunOptions& run);

}  // namespace vboard::cli
