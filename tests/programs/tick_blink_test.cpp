// tick_blink: TIM1 update every 2 s toggles PB8.
#include <gtest/gtest.h>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr SimDuration kLatencyBound = microseconds(5);  // update flag to PB8 store

// Its rhythm is a row of the blink table (blink_table_test.cpp); here what
// comes before it: the reset level, then driven low by the pin set-up before
// the timer starts.
TEST(TickBlink, Pb8IsDrivenLowBeforeTheTimerStarts) {
  ProgramRun run("tick_blink");
  run.run_until(seconds(3));
  const SimTime start = run.counter_start("TIM1");
  const auto pb8 = run.changes("PB8");
  ASSERT_GE(pb8.size(), 3u);
  EXPECT_EQ(pb8[0].level, PinLevel::Floating);
  EXPECT_EQ(pb8[1].level, PinLevel::Low);
  EXPECT_LT(pb8[1].time, start);
  EXPECT_EQ(pb8[2].level, PinLevel::High);
}

TEST(TickBlink, OtherLedsStayLow) {
  ProgramRun run("tick_blink");
  run.run_until(seconds(5));
  expect_low_throughout(run, {"PB9", "PB10", "PB11", "PB12", "PB13", "PB14", "PB15"});
}

TEST(TickBlink, ToggleTouchesOnlyItsOwnPinInOneStore) {
  // A toggle that rewrote the whole ODR could undo a change another context
  // made to another pin between its read and its write; BSRR cannot.
  ProgramRun run("tick_blink");
  run.run_until(seconds(5));
  const SimTime start = run.counter_start("TIM1");
  std::vector<std::uint32_t> stores;
  for (const RegisterWrite& w : run.register_writes()) {
    if (w.device != "GPIOB" || w.time < start) continue;
    EXPECT_EQ(w.offset, 0x10u) << "not a BSRR store at " << format_seconds(w.time);
    stores.push_back(w.value);
  }
  EXPECT_EQ(stores, (std::vector<std::uint32_t>{0x00000100, 0x01000000})) << "set PB8, then reset PB8, via BSRR";
}

TEST(TickBlink, TickIsNineMillisecondsBeforeTheClockSwitchAndOneAfter) {
  // A slow crystal stretches the time spent on the 8 MHz HSI.
  BoardOptions options;
  options.hse_startup = milliseconds(300);
  ProgramRun run("tick_blink", options);
  run.run_until(milliseconds(50));
  const std::uint32_t at50 = run.ram_word("uwTick");
  run.run_until(milliseconds(230));
  EXPECT_EQ(run.ram_word("uwTick") - at50, 20u) << "180 ms at 9 ms per tick";
  run.run_until(seconds(1));
  const auto sw = run.first_write_setting("RCC", 0x04, 0x2);
  ASSERT_TRUE(sw.has_value());
  EXPECT_GT(*sw, milliseconds(300));
  const std::uint32_t at1s = run.ram_word("uwTick");
  run.run_until(seconds(2));
  EXPECT_EQ(run.ram_word("uwTick") - at1s, 1000u) << "1 ms per tick after the switch";
}

TEST(TickBlink, WithoutTheCrystalRunsSlowFromTheHsi) {
  BoardOptions options;
  options.hse_present = false;
  ProgramRun run("tick_blink", options);
  run.run_until(seconds(150));
  const SimTime start = run.counter_start("TIM1");
  // 100 ticks of 9 ms must pass before the crystal wait gives up.
  EXPECT_GT(start, milliseconds(900));
  EXPECT_LT(start, milliseconds(960));
  const auto toggles = run.change_times("PB8", start);
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_GE(toggles[0], start + seconds(144));
  EXPECT_LE(toggles[0], start + seconds(144) + 12 * kLatencyBound);
}

}  // namespace
}  // namespace vboard::testing
