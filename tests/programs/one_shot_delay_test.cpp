// one_shot_delay: a falling edge of PA0 starts a 3 s one-pulse countdown on
// TIM2 whose end toggles PB8; edges during a countdown are absorbed; PB15
// toggles every 500 ms throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr SimDuration kCountdown = seconds(3);
// Edge to counter start (EXTI0 entry and the start) plus update event to the
// PB8 store (TIM2 entry and the dispatch), with room for a tick handler.
constexpr SimDuration kLatencyBound = microseconds(20);

struct Press {
  SimTime at;
  SimDuration length;
};

ProgramRun run_with(const std::vector<Press>& presses, const char* key = "PA0") {
  BoardOptions options;
  for (const Press& p : presses) options.holds.push_back({pin(key), p.at, p.length});
  return ProgramRun("one_shot_delay", options);
}

// Each change of PB8 after set-up lies within the latency bound after its
// due time, and there are no others.
void expect_pb8_changes_at(const ProgramRun& run, const std::vector<SimTime>& due) {
  const auto pb8 = run.changes("PB8");
  ASSERT_GE(pb8.size(), 2u);
  EXPECT_EQ(pb8[1].level, PinLevel::Low) << "driven low by the set-up";
  const auto toggles = run.change_times("PB8", pb8[1].time);
  ASSERT_EQ(toggles.size(), due.size());
  for (std::size_t k = 0; k < due.size(); ++k) {
    EXPECT_GE(toggles[k], due[k]) << "change " << k << " at " << format_seconds(toggles[k]);
    EXPECT_LE(toggles[k], due[k] + kLatencyBound) << "change " << k << " at " << format_seconds(toggles[k]);
  }
}

// Each case: the presses of PA0 and the times PB8 must change (3 s after
// each edge that found TIM2 stopped). Each run goes on 4 s past the last
// press or change, long enough for any countdown too many to show.
struct Case {
  const char* name;
  std::vector<Press> presses;
  std::vector<SimTime> changes;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

SimTime run_length(const Case& c) {
  SimTime last = 0;
  for (const Press& p : c.presses) last = std::max(last, p.at + p.length);
  for (SimTime t : c.changes) last = std::max(last, t);
  return last + seconds(4);
}

const std::vector<Case> kCases = {
    {"FirstPressChangesPb8ThreeSecondsLater", {{seconds(1), milliseconds(50)}}, {seconds(4)}},
    {"SecondPressDuringTheCountdownChangesNothing",
     {{seconds(1), milliseconds(50)}, {seconds(2), milliseconds(50)}},
     {seconds(4)}},
    {"PressAfterTheCountdownStartsAnother",
     {{seconds(1), milliseconds(50)}, {milliseconds(4500), milliseconds(50)}},
     {seconds(4), milliseconds(7500)}},
    {"LongHoldGivesOneCountdownAndItsReleaseNone", {{seconds(1), seconds(5)}}, {seconds(4)}},
    // Contact bounce: the pin falls three times within 3 ms of the press.
    {"BounceAtAPressIsAbsorbed",
     {{seconds(1), microseconds(800)},
      {seconds(1) + microseconds(1200), microseconds(500)},
      {seconds(1) + microseconds(2500), milliseconds(200)}},
     {seconds(4)}},
    // Held past the end of the countdown; the release bounces and its
    // falling edge finds TIM2 stopped.
    {"BounceAtAReleaseAfterTheEndStartsANewCountdown",
     {{seconds(1), milliseconds(3500)}, {milliseconds(4500) + microseconds(400), microseconds(300)}},
     {seconds(4), milliseconds(7500) + microseconds(400)}},
    // The same bounce while the countdown still runs is absorbed.
    {"BounceAtAReleaseDuringTheCountdownIsAbsorbed",
     {{seconds(1), milliseconds(500)}, {milliseconds(1500) + microseconds(400), microseconds(300)}},
     {seconds(4)}},
    {"PressesShorterThanAMicrosecondStillStartIt", {{seconds(1), nanoseconds(500)}}, {seconds(4)}},
};

class OneShotDelay : public ::testing::TestWithParam<Case> {};

TEST_P(OneShotDelay, Pb8ChangesThreeSecondsAfterEachEdgeThatFindsTheTimerStopped) {
  const Case& c = GetParam();
  ProgramRun run = run_with(c.presses);
  run.run_until(run_length(c));
  expect_pb8_changes_at(run, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Presses, OneShotDelay, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OneShotDelayTiming, CountdownIsThirtyThousandCountsFromTheStart) {
  ProgramRun run = run_with({{seconds(1), milliseconds(50)}});
  run.run_until(seconds(5));
  const SimTime start = run.counter_start("TIM2");
  EXPECT_GT(start, seconds(1));
  EXPECT_LT(start, seconds(1) + microseconds(10)) << "EXTI0 starts the timer right after the edge";
  const auto toggles = run.change_times("PB8", start);
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_GE(toggles[0], start + 30000 * kCount100us);
  EXPECT_LE(toggles[0], start + 30000 * kCount100us + microseconds(10));
}

TEST(OneShotDelayTiming, ManyPressesEachStartACountdownOnlyWhenStopped) {
  // 120 presses, one every 800 ms: only those finding TIM2 stopped count.
  std::vector<Press> presses;
  for (int k = 0; k < 120; ++k) presses.push_back({seconds(1) + k * milliseconds(800), milliseconds(30)});
  ProgramRun run = run_with(presses);
  run.run_until(seconds(100));
  std::vector<SimTime> due;
  SimTime busy_until = 0;
  for (const Press& p : presses) {
    if (p.at + kCountdown >= seconds(100)) break;
    if (p.at <= busy_until) continue;
    due.push_back(p.at + kCountdown);
    busy_until = p.at + kCountdown + kLatencyBound;
  }
  ASSERT_GT(due.size(), 20u);
  expect_pb8_changes_at(run, due);
}

TEST(OneShotDelayTiming, HeartbeatKeepsItsRhythmDuringAndBetweenCountdowns) {
  ProgramRun run = run_with({{seconds(1), milliseconds(50)}, {milliseconds(4200), milliseconds(50)}});
  run.run_until(seconds(10));
  const SimTime set_up = run.changes("PB15")[1].time;  // driven low by the pin set-up
  const auto beats = run.change_times("PB15", set_up);
  ASSERT_GE(beats.size(), 19u);
  EXPECT_LT(beats[0] - set_up, milliseconds(1)) << "the first toggle comes right after the set-up";
  // HAL_Delay(500) lasts more than 500 ms and at most 501 ms, plus the loop.
  for (std::size_t k = 1; k < beats.size(); ++k) {
    EXPECT_GT(beats[k] - beats[k - 1], milliseconds(500)) << "beat " << k;
    EXPECT_LE(beats[k] - beats[k - 1], milliseconds(501) + microseconds(30)) << "beat " << k;
  }
}

TEST(OneShotDelayTiming, OtherKeysDoNothingAndOtherLedsStayLow) {
  std::vector<Press> presses = {{seconds(1), milliseconds(50)}, {seconds(2), seconds(1)}};
  BoardOptions options;
  for (const char* key : {"PA1", "PA2", "PA3"})
    for (const Press& p : presses) options.holds.push_back({pin(key), p.at, p.length});
  ProgramRun run("one_shot_delay", options);
  run.run_until(seconds(8));
  expect_pb8_changes_at(run, {});
  expect_low_throughout(run, {"PB9", "PB10", "PB11", "PB12", "PB13", "PB14"});
}

TEST(OneShotDelayTiming, PressDuringTheSetUpStartsAFullCountdown) {
  // An edge once the EXTI line is armed but before EXTI0 is enabled stays
  // pending and starts TIM2 when the interrupt is enabled; the update flag
  // the set-up left must already be gone, or PB8 would change at once.
  SimTime armed = 0;
  {
    ProgramRun probe = run_with({});
    probe.run_until(milliseconds(5));
    for (const RegisterWrite& w : probe.register_writes())
      if (w.device == "EXTI" && w.offset == 0x00 && (w.value & 1u) != 0u) {
        armed = w.time;
        break;
      }
    ASSERT_NE(armed, 0) << "EXTI line 0 never unmasked";
  }
  ProgramRun run = run_with({{armed + microseconds(1), milliseconds(20)}});
  run.run_until(seconds(5));
  const SimTime start = run.counter_start("TIM2");
  expect_pb8_changes_at(run, {start + kCountdown});
}

}  // namespace
}  // namespace vboard::testing
