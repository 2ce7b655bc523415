// A scenario: steps in virtual time that press keys, reset the chip, wait for
// the board to reach a state and check what it shows, as a person at the
// board would. Read from YAML (scenario_reader.h), run by ScenarioRunner.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/pin_level.h"
#include "time/sim_time.h"

namespace vboard {

// A state of the board, or a measurement over a window of time.
struct Condition {
  enum class Kind {
    Level,    // pin at `level`
    Edges,    // `count` changes of the pin in the window (Rising, Falling: of that direction)
    Rising,
    Falling,
    Period,   // every period between rising edges in the window is `period` (and each high time `high`)
    Display,  // the display's `row` reads `text` from `column` on (the whole row, blank-padded, without a column)
  };
  Kind kind = Kind::Level;
  PinId pin{};
  PinLevel level = PinLevel::Low;
  unsigned count = 0;
  SimDuration period = 0;
  std::optional<SimDuration> high;
  SimDuration tolerance = 0;
  unsigned row = 0;
  std::optional<unsigned> column;
  std::string text;

  // Windowed conditions need a `for`; the others hold at an instant.
  bool windowed() const { return kind == Kind::Edges || kind == Kind::Rising || kind == Kind::Falling || kind == Kind::Period; }
};

struct Step {
  enum class Kind { Press, Release, Hold, Reset, Wait, Expect };
  Kind kind = Kind::Expect;
  int line = 0;  // of its action in the file, from 1
  // When: `at` an instant of the run, or `after` the step before (0 when neither).
  std::optional<SimTime> at;
  SimDuration after = 0;
  PinId key{};             // Press, Release, Hold
  SimDuration length = 0;  // Hold: how long; Expect over a window: its length; Wait: the time-out
  Condition condition;     // Wait, Expect
};

struct Scenario {
  std::string file;  // as named, for messages
  std::vector<Step> steps;
  std::string description;      // for the reader of the file
  std::optional<std::string> program;  // the program it is written for
  int program_line = 0, program_column = 0;  // of its value, from 1
};

// A scenario that cannot be read. what(): "<file>:<line>:<column>: <what is wrong>".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "PB8 1", "PB8's rising edges", "display row 0": what a condition looks at,
// for messages.
std::string describe(const Condition& condition);

}  // namespace vboard
