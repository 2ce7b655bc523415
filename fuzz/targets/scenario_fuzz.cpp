// The scenario reader on arbitrary text: a scenario is either refused with a
// one-line ScenarioError that names the file, or read into steps whose times
// and windows the runner can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scenario/scenario_reader.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view yaml(reinterpret_cast<const char*>(data), size);
  try {
    const vboard::Scenario scenario = vboard::read_scenario(yaml, "fuzz.yaml");
    check(scenario.file == "fuzz.yaml");
    for (const vboard::Step& step : scenario.steps) {
      check(step.line >= 1);
      if (step.kind == vboard::Step::Kind::Expect && step.condition.windowed()) check(step.length > 0);
      if (step.kind == vboard::Step::Kind::Hold) check(step.length > 0);
    }
  } catch (const vboard::ScenarioError& e) {
    const std::string_view what = e.what();
    check(what.starts_with("fuzz.yaml:"));
    check(what.find('\n') == std::string_view::npos);
  }
  return 0;
}
