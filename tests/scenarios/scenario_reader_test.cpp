// Reading scenarios: what the steps say, and the position of what is wrong.
#include <gtest/gtest.h>

#include "scenario/scenario_reader.h"

namespace vboard {
namespace {

// Gives YAML text to read_scenario and checks either the Scenario it returns or the exact text of
// the ScenarioError it throws. This first test follows one document of nine steps into their
// kinds, times, keys, lengths and conditions. A table of malformed texts then pins down each
// message with its position, and the remaining tests cover matching a scenario to an image, a file
// that cannot be read and the size limit. The name "s.yaml" is only a label for the messages; no
// such file is opened.
TEST(ScenarioReader, StepsWithTheirTimesKeysAndConditions) {
  const Scenario s = read_scenario(R"(program: dimmer_adjust
description: PB8 brighter with PA0
steps:
  - at: 1.5s
    hold: PA0
    for: 200ms
  - after: 20us
    press: PA3
  - release: PA3
  - reset:
  - wait: {pin: PB8, level: high}
  - wait: {row: 1, column: 6, text: "2019"}
    timeout: 250ms
  - expect: {pin: PB15, rising: 3}
    for: 2s
  - expect: {pin: PB9, period: 694.444us, high: 55.541us}
    for: 10ms
  - expect: {row: 0, text: "Liczba"}
)",
                                   "s.yaml");
  // An assertion, since everything below indexes into the steps.
  ASSERT_EQ(s.steps.size(), 9u);
  EXPECT_EQ(s.program, "dimmer_adjust");
  // The position of the value, not of its key; check_program puts it in its message when the image
  // does not match.
  EXPECT_EQ(s.program_line, 1);
  EXPECT_EQ(s.program_column, 10);
  EXPECT_EQ(s.description, "PB8 brighter with PA0");
  const Step& hold = s.steps[0];
  EXPECT_EQ(hold.kind, Step::Kind::Hold);
  EXPECT_EQ(hold.line, 5) << "the line of the action";
  EXPECT_EQ(hold.at, milliseconds(1500));
  // The first number is the port and the second the pin: PA0 is {0, 0} and PB8 is {1, 8}.
  EXPECT_EQ(hold.key, (PinId{0, 0}));
  EXPECT_EQ(hold.length, milliseconds(200));
  EXPECT_EQ(s.steps[1].kind, Step::Kind::Press);
  // A relative time stays in `after` and `at` stays empty; the reader does not turn it into an
  // instant.
  EXPECT_FALSE(s.steps[1].at);
  EXPECT_EQ(s.steps[1].after, microseconds(20));
  EXPECT_EQ(s.steps[1].key, (PinId{0, 3}));
  EXPECT_EQ(s.steps[2].kind, Step::Kind::Release);
  EXPECT_EQ(s.steps[3].kind, Step::Kind::Reset);

  const Step& level = s.steps[4];
  EXPECT_EQ(level.kind, Step::Kind::Wait);
  // `length` serves several kinds of step: how long a hold lasts, the time-out of a wait and the
  // window of an expectation.
  EXPECT_EQ(level.length, seconds(10)) << "the time-out without one";
  EXPECT_EQ(level.condition.kind, Condition::Kind::Level);
  EXPECT_EQ(level.condition.pin, (PinId{1, 8}));
  EXPECT_EQ(level.condition.level, PinLevel::High);
  const Condition& cell = s.steps[5].condition;
  EXPECT_EQ(cell.kind, Condition::Kind::Display);
  EXPECT_EQ(cell.row, 1u);
  EXPECT_EQ(cell.column, 6u);
  EXPECT_EQ(cell.text, "2019");
  // An explicit `timeout` replaces the default of 10 s.
  EXPECT_EQ(s.steps[5].length, milliseconds(250));

  EXPECT_EQ(s.steps[6].condition.kind, Condition::Kind::Rising);
  EXPECT_EQ(s.steps[6].condition.count, 3u);
  EXPECT_EQ(s.steps[6].length, seconds(2));
  const Condition& period = s.steps[7].condition;
  EXPECT_EQ(period.kind, Condition::Kind::Period);
  // The decimal fraction must come out exact: 694.444us is 694444 ns and 55.541us is 55541 ns.
  EXPECT_EQ(period.period, nanoseconds(694'444));
  EXPECT_EQ(period.high, nanoseconds(55'541));
  // Whole nanoseconds, rounded down: 694444 / 1000 gives 694.
  EXPECT_EQ(period.tolerance, nanoseconds(694'444) / 1000) << "a thousandth of the period without one";
  EXPECT_FALSE(s.steps[8].condition.column) << "the whole row";
}

// Messages are compared whole, so their wording is part of what is tested along with line and
// column, both counted from 1. In "bad level" the second line is `  - expect: {pin: PB8, level:
// on}`: `expect` starts in column 5, the brace is in 13 and `on` in 31, hence 2:31.
TEST(ScenarioReader, MalformedScenariosNameFileLineAndColumn) {
  // The longest run is 200h, or 720000 s, and sums are checked as well as single values. A window
  // at 150h lasting 100h is 540000 + 360000 = 900000 s and is refused, though each part is
  // allowed. Waits count with their full time-out: 150h and then 1 s put the next step at 540001
  // s, and its window of 216000 s ends at 756001 s.
  const struct {
    const char* name;
    // Nesting counts the top map as level 1. In "nested too deep" the brackets start in column 8,
    // so column 22 opens level 16 and column 23 the first level too many, where the error points.
    const char* yaml;
    // A text must fit to its last character: seven characters from column 10 would take columns 10
    // to 16, one past the end of the row. Times after an `after` are summed too: 1s and then 1s
    // more make 2 s, so `at: 1.5s` goes backwards.
    const char* message;
  } cases[] = {
      {"bad YAML", "steps:\n  - at: 1s\n    press: [PA0\n", "s.yaml:4:1: bad YAML: end of sequence flow not found"},
      {"no map", "- press: PA0\n", "s.yaml:1:1: a scenario is a map with a list of steps under \"steps\""},
      {"no steps", "program: x\n", "s.yaml:1:1: no \"steps\""},
      {"unknown top key", "stepz: []\n", "s.yaml:1:1: unknown key \"stepz\" (a scenario has steps, program, description)"},
      {"a key with a line break in it", "\"ste\\nps\": []\n",
       "s.yaml:1:1: unknown key \"ste\\nps\" (a scenario has steps, program, description)"},
      {"unknown step", "steps:\n  - at: 1s\n    push: PA0\n",
       "s.yaml:3:5: unknown step \"push\" (steps: press, release, hold, reset, wait, expect; with at, after, for, timeout)"},
      {"two actions", "steps:\n  - press: PA0\n    reset:\n", "s.yaml:3:5: a step does one thing: \"press\" and \"reset\""},
      {"no action", "steps:\n  - at: 1s\n", "s.yaml:2:5: a step without an action (press, release, hold, reset, wait or expect)"},
      {"bad key", "steps:\n  - press: PB8\n", "s.yaml:2:12: bad key \"PB8\", keys are PA0-PA3"},
      {"bad pin", "steps:\n  - expect: {pin: PZ9, level: 1}\n", "s.yaml:2:19: bad pin \"PZ9\": no pin of the board by that name"},
      {"pin off the board", "steps:\n  - expect: {pin: PE2, level: 1}\n",
       "s.yaml:2:19: bad pin \"PE2\": no pin of the board by that name"},
      {"bad duration", "steps:\n  - at: 2x\n    press: PA0\n",
       "s.yaml:2:9: bad duration \"2x\" for at: unknown unit \"x\" (h, min, s, ms, us or ns)"},
      {"bad hold length", "steps:\n  - hold: PA0\n    for: soon\n",
       "s.yaml:3:10: bad duration \"soon\" for for: expected a number and a unit, as in 1.5s or 20ms"},
      {"time going backwards", "steps:\n  - at: 2s\n    press: PA0\n  - at: 1s\n    release: PA0\n",
       "s.yaml:4:9: time goes backwards: at 1.000000000 s after a step at 2.000000000 s"},
      {"backwards after an after", "steps:\n  - at: 1s\n    press: PA0\n  - after: 1s\n    release: PA0\n  - at: 1.5s\n    reset:\n",
       "s.yaml:6:9: time goes backwards: at 1.500000000 s after a step at 2.000000000 s"},
      {"bad level", "steps:\n  - expect: {pin: PB8, level: on}\n", "s.yaml:2:31: bad level \"on\" (0, 1, low, high or z)"},
      {"hold without for", "steps:\n  - hold: PA0\n", "s.yaml:2:5: a hold needs \"for\": how long the key is held"},
      {"window without for", "steps:\n  - expect: {pin: PB8, edges: 2}\n",
       "s.yaml:2:5: an expectation of edges or a period needs \"for\": the window's length"},
      {"for on an instant", "steps:\n  - expect: {pin: PB8, level: 1}\n    for: 1s\n",
       "s.yaml:3:10: \"for\" does not go with \"expect\""},
      {"text too long", "steps:\n  - expect: {row: 0, column: 10, text: \"1234567\"}\n",
       "s.yaml:2:40: the text runs past column 15 of the 16-character row"},
      {"bad row", "steps:\n  - expect: {row: 2, text: \"x\"}\n", "s.yaml:2:19: bad row \"2\" (a whole number up to 1)"},
      {"two pin conditions", "steps:\n  - expect: {pin: PB8, level: 1, edges: 2}\n",
       "s.yaml:2:13: a pin condition has one of level, edges, rising, falling, period"},
      {"unknown condition key", "steps:\n  - wait: {pin: PB8, colour: red}\n",
       "s.yaml:2:22: unknown key \"colour\" (pin with level, edges, rising, falling or period, high, tolerance; or row, column, text)"},
      {"wait for a window", "steps:\n  - wait: {pin: PB8, edges: 2}\n",
       "s.yaml:2:11: a wait is for a pin level or the display's text"},
      {"key twice", "steps:\n  - at: 1s\n    at: 2s\n    press: PA0\n", "s.yaml:3:5: \"at\" given twice"},
      {"at and after", "steps:\n  - after: 1s\n    at: 2s\n    press: PA0\n", "s.yaml:3:5: a step has \"at\" or \"after\", not both"},
      // Every duration and instant within the longest run, every sum too.
      {"an instant past the longest run", "steps:\n  - at: 200.000000001h\n    reset:\n",
       "s.yaml:2:9: bad duration \"200.000000001h\" for at: longer than 200h, the longest run"},
      {"a window longer than the longest run", "steps:\n  - expect: {pin: PB8, edges: 0}\n    for: 201h\n",
       "s.yaml:3:10: bad duration \"201h\" for for: longer than 200h, the longest run"},
      {"a window ending past it", "steps:\n  - at: 150h\n    expect: {pin: PB8, edges: 0}\n    for: 100h\n",
       "s.yaml:3:5: the window would end after 200h, the longest run (540000.000000000 s + 360000.000000000 s)"},
      {"a hold ending past it", "steps:\n  - at: 199h\n    hold: PA0\n    for: 2h\n",
       "s.yaml:3:5: the hold would end after 200h, the longest run (716400.000000000 s + 7200.000000000 s)"},
      {"a chain of afters", "steps:\n  - after: 150h\n    press: PA0\n  - after: 60h\n    release: PA0\n",
       "s.yaml:5:5: the step would come after 200h, the longest run (540000.000000000 s + 216000.000000000 s)"},
      {"a wait ending past it", "steps:\n  - at: 199h\n    reset:\n  - wait: {pin: PB8, level: 1}\n    timeout: 2h\n",
       "s.yaml:4:5: the wait could end after 200h, the longest run (716400.000000000 s + 7200.000000000 s)"},
      {"time-outs that add up", "steps:\n  - wait: {pin: PB8, level: 1}\n    timeout: 150h\n  - after: 1s\n"
       "    expect: {pin: PB8, rising: 1}\n    for: 60h\n",
       "s.yaml:5:5: the window would end after 200h, the longest run (540001.000000000 s + 216000.000000000 s, every "
       "wait before it taking its time-out)"},
      // Limits of size and shape, before the tree is built.
      {"nested too deep", "steps: [[[[[[[[[[[[[[[[[[[[{press: PA0}]]]]]]]]]]]]]]]]]]]\n",
       "s.yaml:1:23: nested deeper than 16 levels of lists and maps, the most a scenario may have"},
      {"a second document", "steps:\n  - reset:\n---\nsteps:\n  - press: PA0\n",
       "s.yaml:3:1: a second YAML document; a scenario is one document"},
      {"tolerance on a count", "steps:\n  - expect: {pin: PB8, edges: 2, tolerance: 1}\n    for: 1s\n",
       "s.yaml:2:45: a count of edges is exact: \"tolerance\" goes with a period"},
      {"tolerance on a level", "steps:\n  - expect: {pin: PB8, level: 1, tolerance: 1us}\n",
       "s.yaml:2:45: a level is exact: \"tolerance\" goes with a period"},
      {"program not a line", "program: [a, b]\nsteps: []\n", "s.yaml:1:10: \"program\" is a line of text"},
  };
  for (const auto& c : cases) {
    try {
      read_scenario(c.yaml, "s.yaml");
      // Reached only when nothing was thrown. It does not stop the loop, so one run shows every
      // text wrongly accepted.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ScenarioError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

// A scenario naming its program runs on that program's image only.
TEST(ScenarioReader, ProgramMustBeTheImages) {
  // `program` comes after `steps` here, to show that the order of the keys does not matter; its
  // value is then at 2:10, as the errors below expect.
  const Scenario named = read_scenario("steps: []\nprogram: tick_blink\n", "s.yaml");
  const Scenario unnamed = read_scenario("steps: []\n", "s.yaml");
  // The folder and an ".elf" ending are left out of the comparison, so
  // "build/firmware/tick_blink.elf" and "tick_blink" both match. Another ending is not dropped,
  // and "tick_blink.bin" is refused. The message names the image without its folder.
  const struct {
    // A reference, so both scenarios have to outlive the table.
    const Scenario& scenario;
    const char* image;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {named, "build/firmware/tick_blink.elf", nullptr},
      {named, "tick_blink", nullptr},
      {named, "/tmp/calendar_clock.elf", "s.yaml:2:10: the scenario is for \"tick_blink\", the image is \"calendar_clock.elf\""},
      {named, "tick_blink.bin", "s.yaml:2:10: the scenario is for \"tick_blink\", the image is \"tick_blink.bin\""},
      {unnamed, "anything.elf", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_NO_THROW(check_program(c.scenario, c.image)) << c.image;
      continue;
    }
    try {
      check_program(c.scenario, c.image);
      ADD_FAILURE() << c.image << ": accepted";
    } catch (const ScenarioError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.image;
    }
  }
}

TEST(ScenarioReader, AFileThatCannotBeReadIsAScenarioError) {
  // A failure to read comes as the same exception type as a malformed text, so a caller needs only
  // one handler.
  EXPECT_THROW(read_scenario_file("/nonexistent/s.yaml"), ScenarioError);
}

// Up to the limit a scenario is read (a long list of steps); a byte more and
// it is refused before it is parsed.
TEST(ScenarioReader, AScenarioLargerThanTheLimitIsRefusedUnread) {
  // These are the 7 bytes taken off again where the number of steps is worked out below.
  std::string yaml = "steps:\n";
  // 30 bytes for each step, and only 1 ms of scenario time, so thousands of them stay far below
  // the longest run.
  const std::string step = "  - after: 1ms\n    press: PA0\n";
  while (yaml.size() + step.size() <= kScenarioMaxBytes) yaml += step;
  // Spaces bring the text to exactly the limit without adding a step.
  yaml.resize(kScenarioMaxBytes, ' ');
  // With a limit of 262144 bytes this is 262137 / 30, or 8737 whole steps; they end at byte 262117
  // and 27 spaces follow.
  EXPECT_EQ(read_scenario(yaml, "s.yaml").steps.size(), (kScenarioMaxBytes - 7) / step.size());
  // One byte over the limit. It is only a space, so the size is the sole reason for the refusal.
  yaml += ' ';
  try {
    read_scenario(yaml, "s.yaml");
    ADD_FAILURE() << "accepted";
  } catch (const ScenarioError& e) {
    // No line or column, because the size is checked before there is a parsed position to name.
    EXPECT_STREQ(e.what(), "s.yaml: larger than 256 KiB (262145 bytes), the most a scenario may be");
  }
}

}  // namespace
}  // namespace vboard
