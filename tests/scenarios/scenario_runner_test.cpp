// The runner on the board: steps at their exact instants, waits that end at
// the instant the state is reached, the lines of failed expectations, and
// bouncing presses like those of --hold.
#include <gtest/gtest.h>

#include <cstdio>

#include "bounce/key_bounce.h"
#include "parts/keys.h"
#include "program_run.h"
#include "scenario/scenario_reader.h"
#include "scenario/scenario_runner.h"

namespace vboard::testing {
namespace {

struct Outcome {
  std::vector<std::string> failures;
  unsigned checked;
  bool finished;
  SimTime finished_at = 0;
  SimTime board_time = 0;      // where the board's run stopped
  SimTime first_pb8_rise = 0;  // after the set-up
};

// The first time PB8 goes high.
struct FirstRise final : PinObserver {
  SimTime at = 0;
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override {
    if (at == 0 && pin == PinId{1, 8} && level == PinLevel::High) at = when;
  }
};

Outcome run_scenario(const std::string& program, const std::string& yaml, BoardOptions options = {},
                     BounceSettings bounce = {}) {
  const Scenario scenario = read_scenario(yaml, "s.yaml");
  ProgramRun run(program, options);
  FirstRise pb8;
  run.board().add_pin_observer(pb8);
  ScenarioRunner runner(run.board(), scenario, bounce);
  while (!runner.finished() && run.board().now() < seconds(60)) run.run_until(run.board().now() + milliseconds(10));
  return {runner.failures(), runner.checked(), runner.finished(), runner.finished_at(), run.board().now(), pb8.at};
}

// tick_blink's PB8 changes exactly every 2 s, first at about 2.0012 s.
TEST(ScenarioRunner, AWaitEndsAtTheInstantOfTheChange) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - wait: {pin: PB8, level: 1}
    timeout: 3s
  - after: 1999999999ns
    expect: {pin: PB8, level: 1}
  - after: 2ns
    expect: {pin: PB8, level: 0}
)");
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.checked, 2u);
  EXPECT_EQ(o.failures, std::vector<std::string>{});
}

// The board at an instant is the board after everything at that instant:
// tick_blink's PB8 rises at T (where the wait ends) and falls at T + 2 s. A
// window of `for: D` from T covers (T, T + D]: the rise at T is part of the
// level it starts from, the fall at T + 2 s counts; an expectation at T + 2 s
// sees the fall, whatever the order of that instant's events.
TEST(ScenarioRunner, AWindowCountsTheEdgeAtItsEndAndNotTheOneAtItsStart) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - wait: {pin: PB8, level: 1}
    timeout: 3s
  - expect: {pin: PB8, rising: 0}
    for: 2s
  - expect: {pin: PB8, falling: 1}
    for: 2s
  - after: 2s
    expect: {pin: PB8, level: 0}
  - expect: {pin: PB8, edges: 0}
    for: 1ns
  - expect: {pin: PB8, period: 4s, high: 2s, tolerance: 1ns}
    for: 8s
)");
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.checked, 5u);
  EXPECT_EQ(o.failures, std::vector<std::string>{});
}

// Steps of one instant act in the file's order, each seeing what the ones
// before it did: the key is down right after the press, the pins let go
// right after the reset, and not before it.
TEST(ScenarioRunner, StepsOfOneInstantSeeWhatTheStepsBeforeThemDid) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - at: 1s
    expect: {pin: PA0, level: 1}
  - press: PA0
  - expect: {pin: PA0, level: 0}
  - release: PA0
  - expect: {pin: PA0, level: 1}
  - at: 3s
    expect: {pin: PB8, level: 1}
  - reset:
  - expect: {pin: PB8, level: z}
  - expect: {pin: PB9, level: z}
)");
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.checked, 6u);
  EXPECT_EQ(o.failures, std::vector<std::string>{});
  EXPECT_EQ(o.finished_at, seconds(3));
}

// The scenario is over where its last wait is met, and the board's run
// stops at that instant.
TEST(ScenarioRunner, TheRunStopsWhereTheLastWaitIsMet) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - wait: {pin: PB8, level: 1}
    timeout: 3s
)");
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.failures, std::vector<std::string>{});
  ASSERT_GT(o.first_pb8_rise, seconds(2));
  EXPECT_EQ(o.finished_at, o.first_pb8_rise);
  EXPECT_GE(o.board_time, o.first_pb8_rise);
  EXPECT_LT(o.board_time, o.first_pb8_rise + nanoseconds(100)) << "halted there, not at the slice's end";
}

TEST(ScenarioRunner, EachFailedExpectationIsOneLineWithExpectedAndSeen) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - at: 1s
    expect: {pin: PB8, level: 1}
  - expect: {pin: PB8, edges: 3}
    for: 5s
  - expect: {pin: PB8, rising: 2}
    for: 5s
  - expect: {pin: PB8, period: 3s}
    for: 8s
  - expect: {pin: PB8, period: 4s, high: 1s, tolerance: 1us}
    for: 8s
  - expect: {pin: PB8, period: 4s}
    for: 1s
  - expect: {row: 0, text: "hello"}
  - at: 2.5s
    expect: {pin: PB8, level: 1}
)");
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.checked, 8u);
  const std::vector<std::string> expected = {
      "s.yaml:3: PB8 at 1 s: expected 1, saw 0",
      "s.yaml:14: display row 0 at 1 s: expected \"hello\", saw \"                \"",
      "s.yaml:12: PB8 from 1 s to 2 s: expected a period of 4 s, saw 0 rising edges",
      "s.yaml:4: PB8 from 1 s to 6 s: expected 3 edges, saw 2",
      "s.yaml:6: PB8 from 1 s to 6 s: expected 2 rising edges, saw 1",
      "s.yaml:8: PB8 from 1 s to 9 s: expected a period of 3 s +-3 ms, saw 4 s from the rising edge at 2.00123268 s",
      "s.yaml:10: PB8 from 1 s to 9 s: expected high for 1 s +-1 us each period, saw 2 s from 2.00123268 s",
  };
  EXPECT_EQ(o.failures, expected);
}

TEST(ScenarioRunner, AWaitThatTimesOutEndsTheScenario) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - wait: {pin: PB9, level: 1}
    timeout: 1s
  - expect: {pin: PB8, level: 1}
)");
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.checked, 0u) << "nothing after the wait runs";
  EXPECT_EQ(o.failures, std::vector<std::string>{"s.yaml:2: waited 1 s for PB9 1, saw 0; the steps after it were not run"});
}

TEST(ScenarioRunner, AStepDueBeforeTheWaitEndedRunsLateAndSaysSo) {
  const Outcome o = run_scenario("tick_blink", R"(steps:
  - wait: {pin: PB8, level: 1}
  - at: 2s
    expect: {pin: PB8, level: 1}
)");
  EXPECT_EQ(o.checked, 1u);
  EXPECT_EQ(o.failures, std::vector<std::string>{"s.yaml:4: due at 2 s, but the wait before it ended at 2.00123268 s; run then"});
}

TEST(ScenarioRunner, WithoutTheDisplayADisplayExpectationFails) {
  BoardOptions options;
  options.display_present = false;
  const Outcome o = run_scenario("calendar_clock", "steps:\n  - at: 3s\n    expect: {row: 0, column: 8, text: \"12\"}\n", options);
  EXPECT_EQ(o.failures,
            std::vector<std::string>{"s.yaml:3: display row 0 from column 8 at 3 s: expected \"12\", saw no display on the board"});
}

// A scenario's hold bounces as the same hold given to the board does: the
// same bursts, so press_tally shows the same count.
TEST(ScenarioRunner, BouncingHoldsCountLikeTheBoardsOwn) {
  const BounceSettings bounce{milliseconds(5), 11};
  const std::vector<KeyHold> holds = {{pin("PA0"), seconds(1), milliseconds(300)}};
  const unsigned closings = static_cast<unsigned>(key_presses(bounced_holds(holds, bounce)).size());
  ASSERT_GT(closings, 7u);
  char count[8];
  std::snprintf(count, sizeof count, "%3u", closings);
  const Outcome o = run_scenario("press_tally",
                                 std::string("steps:\n  - at: 1s\n    hold: PA0\n    for: 300ms\n"
                                             "  - at: 2s\n    expect: {row: 1, column: 12, text: \"") +
                                     count + "\"}\n",
                                 {}, bounce);
  EXPECT_EQ(o.failures, std::vector<std::string>{});
  EXPECT_EQ(o.checked, 1u);
}

}  // namespace
}  // namespace vboard::testing
