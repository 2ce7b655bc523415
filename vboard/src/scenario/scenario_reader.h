// Reads a scenario from YAML:
//
//   steps:
//     - at: 1s
//       hold: PA0          # or press: / release:
//       for: 200ms
//     - wait: {pin: PB8, level: 1}
//       timeout: 5s
//     - after: 1ms
//       expect: {pin: PB8, level: 1}
//     - expect: {pin: PB15, edges: 4}
//       for: 1s
//     - expect: {pin: PB8, period: 2s, high: 1s, tolerance: 10us}
//       for: 8s
//     - expect: {row: 1, column: 6, text: "2019-01-01"}
//     - reset:
//
// Only `at`, `after` and a wait move the scenario's time on; a hold and an
// expectation over a window run from the step's instant while the next steps
// go on. `program:` names the program it is for, `description:` says what it
// shows. `tolerance` goes with a period (and its high time) only: counts of
// edges, levels and the display's text are exact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "scenario/scenario.h"

namespace vboard {

// A scenario is written by hand: a file larger than this is refused before
// it is parsed, as is one nested deeper than kScenarioMaxDepth lists and maps
// (a scenario needs 4) or holding more than one YAML document.
inline constexpr std::size_t kScenarioMaxBytes = std::size_t{256} * 1024;
inline constexpr unsigned kScenarioMaxDepth = 16;

// Throws ScenarioError for a malformed scenario: bad YAML, an unknown step
// or key, a bad pin, level or duration, or an `at` before the time reached;
// one too large or deep; a step whose instant, hold, window or wait could
// end after 200 h, the longest run (with every wait taking its time-out).
Scenario read_scenario(std::string_view yaml, const std::string& file);
// Reads the file; one that cannot be read is a ScenarioError too.
Scenario read_scenario_file(const std::string& path);
// A scenario that names its program (`program: tick_blink`) runs only on
// that program's image: the image file's name without ".elf". Throws
// ScenarioError, at the program's position, for another.
void check_program(const Scenario& scenario, const std::string& image);

}  // namespace vboard
