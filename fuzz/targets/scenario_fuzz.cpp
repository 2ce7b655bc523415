// The scenario reader and runner together on arbitrary text: a scenario is
// either refused with a one-line ScenarioError that names the file, or read
// into steps whose every instant and every end (a wait taking its whole
// time-out) lies within the longest run, counted here in 128 bits so that
// nothing can wrap; and then run on a small image for a while, each failure
// one line naming the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/board.h"
#include "image/elf_image.h"
#include "scenario/scenario_reader.h"
#include "scenario/scenario_runner.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

using u128 = unsigned __int128;

// The latest instant each step could come at and the latest end of its
// hold, window or wait.
void check_bounds(const vboard::Scenario& scenario) {
  u128 latest = 0;
  for (const vboard::Step& step : scenario.steps) {
    latest = step.at ? std::max<u128>(latest, *step.at) : latest + step.after;
    check(latest <= vboard::kLongestDuration);
    const bool lasts = step.kind == vboard::Step::Kind::Hold || step.kind == vboard::Step::Kind::Wait ||
                       (step.kind == vboard::Step::Kind::Expect && step.condition.windowed());
    if (lasts) check(latest + step.length <= vboard::kLongestDuration);
    if (step.kind == vboard::Step::Kind::Wait) latest += step.length;
  }
}

void check_line(const std::string& line) {
  check(line.starts_with("fuzz.yaml:"));
  check(line.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view yaml(reinterpret_cast<const char*>(data), size);
  vboard::Scenario scenario;
  try {
    scenario = vboard::read_scenario(yaml, "fuzz.yaml");
  } catch (const vboard::ScenarioError& e) {
    check_line(e.what());
    return 0;
  }
  check(scenario.file == "fuzz.yaml");
  for (const vboard::Step& step : scenario.steps) {
    check(step.line >= 1);
    if (step.kind == vboard::Step::Kind::Expect && step.condition.windowed()) check(step.length > 0);
    if (step.kind == vboard::Step::Kind::Hold) check(step.length > 0);
  }
  check_bounds(scenario);

  static const vboard::ElfImage image = vboard::ElfImage::from_file(FUZZ_IMAGE);
  vboard::Board board{vboard::BoardOptions{}};
  board.load(image);
  vboard::ScenarioRunner runner(board, scenario);
  board.run_until(vboard::milliseconds(200));
  for (const std::string& line : runner.failures()) check_line(line);
  check(runner.checked() <= scenario.steps.size());
  return 0;
}
