// tick_compare, twin_tick and twin_tick_output: update and compare events of
// TIM1 and TIM2, and TIM1 CH3N toggling PB15 in hardware.
#include <gtest/gtest.h>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr SimDuration kLatencyBound = microseconds(10);
constexpr SimDuration kCompareOffset = 4999 * kCount100us;  // 499.9 ms

TEST(TickCompare, CompareFirstAtHalfASecondUpdateAtTwoSeconds) {
  ProgramRun run("tick_compare");
  run.run_until(seconds(9));
  const SimTime start = run.counter_start("TIM1");
  const auto pb9 = run.change_times("PB9", start);
  const auto pb8 = run.change_times("PB8", start);
  ASSERT_EQ(pb9.size(), 5u);  // 0.4999, 2.4999, 4.4999, 6.4999, 8.4999
  ASSERT_EQ(pb8.size(), 4u);
  expect_every_two_seconds(pb9, start + kCompareOffset, kLatencyBound, "PB9");
  expect_every_two_seconds(pb8, start + seconds(2), kLatencyBound, "PB8");
  // PB9 follows PB8's change of the same period by 499.9 ms.
  for (std::size_t k = 0; k < pb8.size(); ++k) {
    const SimTime gap = pb9[k + 1] - pb8[k];
    EXPECT_GE(gap + kLatencyBound, kCompareOffset);
    EXPECT_LE(gap, kCompareOffset + kLatencyBound);
  }
  expect_low_throughout(run, {"PB10", "PB11", "PB12", "PB13", "PB14", "PB15"});
}

TEST(TwinTick, Tim2FollowsTim1ByAFixedFewMicroseconds) {
  ProgramRun run("twin_tick");
  run.run_until(seconds(61));
  const SimTime start1 = run.counter_start("TIM1");
  const SimTime start2 = run.counter_start("TIM2");
  ASSERT_GT(start2, start1);
  EXPECT_LT(start2 - start1, microseconds(50));
  const auto pb8 = run.change_times("PB8", start1), pb10 = run.change_times("PB10", start1);
  const auto pb9 = run.change_times("PB9", start1), pb11 = run.change_times("PB11", start1);
  ASSERT_EQ(pb8.size(), 30u);  // 2, 4, ... 60 s
  ASSERT_EQ(pb9.size(), 31u);  // 0.4999, 2.4999, ... 60.4999 s
  ASSERT_EQ(pb10.size(), pb8.size());
  ASSERT_EQ(pb11.size(), pb9.size());
  expect_every_two_seconds(pb8, start1 + seconds(2), kLatencyBound, "PB8");
  expect_every_two_seconds(pb9, start1 + kCompareOffset, kLatencyBound, "PB9");
  // The handlers' paths settle after the first update (from then on the
  // unused channels' compare flags are set, and the dispatch reads them), so
  // the gaps are compared from the second change on: they must not move.
  const SimDuration update_gap = pb10[1] - pb8[1], compare_gap = pb11[1] - pb9[1];
  for (std::size_t k = 0; k < pb8.size(); ++k) {
    ASSERT_GT(pb10[k], pb8[k]) << "PB10 before PB8 at change " << k;
    if (k > 0) EXPECT_EQ(pb10[k] - pb8[k], update_gap) << "drift at change " << k;
  }
  for (std::size_t k = 0; k < pb9.size(); ++k) {
    ASSERT_GT(pb11[k], pb9[k]) << "PB11 before PB9 at change " << k;
    if (k > 0) EXPECT_EQ(pb11[k] - pb9[k], compare_gap) << "drift at change " << k;
  }
  EXPECT_LT(pb11[1] - pb9[1] - (pb11[0] - pb9[0]), microseconds(1));
  EXPECT_LT(update_gap, microseconds(50));
  EXPECT_LT(compare_gap, microseconds(50));
  expect_low_throughout(run, {"PB12", "PB13", "PB14", "PB15"});
  EXPECT_EQ(run.changes("PA0").size(), 1u) << "TIM2's channel-1 pin stays an input";
}

TEST(TwinTick, CompareReportOfAnotherChannelChangesNoPin) {
  ProgramRun run("twin_tick");
  run.run_until(seconds(1));
  // From outside, arm TIM1 channel 2 at count 10000 with its interrupt: the
  // callback then runs with Channel = 2 every period.
  Bus& bus = run.chip().bus;
  constexpr std::uint32_t kTim1 = 0x40012C00;
  bus.write(kTim1 + 0x38, 10000, 4);                                  // CCR2
  bus.write(kTim1 + 0x0C, *bus.read(kTim1 + 0x0C, 4) | 0x0004, 4);  // DIER CC2IE
  bus.write(0x40000000 + 0x38, 10000, 4);                             // TIM2 CCR2
  bus.write(0x40000000 + 0x0C, *bus.read(0x40000000 + 0x0C, 4) | 0x0004, 4);
  run.run_until(seconds(9));
  const SimTime start = run.counter_start("TIM1");
  for (const char* p : {"PB8", "PB9", "PB10", "PB11"}) {
    for (SimTime t : run.change_times(p, start)) {
      const SimDuration phase = (t - start) % seconds(2);
      const bool at_update = phase < microseconds(50);
      const bool at_compare = phase >= kCompareOffset && phase < kCompareOffset + microseconds(50);
      EXPECT_TRUE(at_update || at_compare) << p << " changed at " << format_seconds(t);
    }
  }
  EXPECT_EQ(run.change_times("PB9", start).size(), 5u);
}

TEST(TwinTickOutput, Pb15ToggledByTheTimerAtTheCompareInstant) {
  ProgramRun run("twin_tick_output");
  run.run_until(seconds(9));
  const SimTime start = run.counter_start("TIM1");
  const auto pb15 = run.changes("PB15");
  // PB15 is not part of the LED bank: it leaves the floating state only when
  // the complementary output starts, just after the counter, low until the
  // first compare.
  ASSERT_GE(pb15.size(), 3u);
  EXPECT_EQ(pb15[1].level, PinLevel::Low);
  EXPECT_GE(pb15[1].time, start);
  const auto toggles = run.change_times("PB15", pb15[1].time);
  ASSERT_EQ(toggles.size(), 5u);
  for (std::size_t k = 0; k < toggles.size(); ++k)
    EXPECT_EQ(toggles[k], start + kCompareOffset + k * seconds(2)) << "hardware edge, exact to the timer clock";
  // PB9 shows PB15's level within the interrupt latency, once per instant.
  const auto pb9 = run.change_times("PB9", start);
  ASSERT_EQ(pb9.size(), toggles.size());
  for (std::size_t k = 0; k < pb9.size(); ++k) {
    EXPECT_GT(pb9[k], toggles[k]);
    EXPECT_LE(pb9[k], toggles[k] + kLatencyBound);
  }
  expect_low_throughout(run, {"PB12", "PB13", "PB14"});
  // Channel 3's main output (PA10) is never enabled, and no break occurs.
  Timer& tim1 = run.chip().timer(1);
  EXPECT_FALSE(tim1.output(TimerSignal::Ch3).driven);
  EXPECT_TRUE(tim1.output(TimerSignal::Ch3N).driven);
  EXPECT_EQ(*run.chip().bus.read(0x40012C00 + 0x10, 4) & 0x0080u, 0u) << "BIF";
  EXPECT_FALSE(run.chip().cpu.nvic().pending(16 + 24)) << "TIM1_BRK";
}

TEST(TwinTickOutput, Pb15KeepsChangingWhileInterruptsAreHeldOff) {
  ProgramRun run("twin_tick_output");
  run.run_until(seconds(1));
  const SimTime start = run.counter_start("TIM1");
  run.board().hold_interrupts(true);
  run.run_until(seconds(9));
  const auto toggles = run.change_times("PB15", run.changes("PB15").at(1).time);
  ASSERT_EQ(toggles.size(), 5u);
  for (std::size_t k = 0; k < toggles.size(); ++k) EXPECT_EQ(toggles[k], start + kCompareOffset + k * seconds(2));
  EXPECT_EQ(run.change_times("PB9", seconds(1)).size(), 0u) << "software LEDs stop with the interrupts";
  EXPECT_EQ(run.change_times("PB8", seconds(1)).size(), 0u);
}

}  // namespace
}  // namespace vboard::testing
