// SysTick at register level against a fake clock tree: wrap timing from
// virtual time, COUNTFLAG, reload, clock source and clock changes.
#include "core_peripherals/systick.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/diagnostics.h"
#include "core_peripherals/nvic.h"
#include "core_fakes.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;

struct SysTickFixture : ::testing::Test {
  Scheduler scheduler;
  test::FakeClockTree clocks{72'000'000};
  Nvic nvic;
  Diagnostics diagnostics;
  SysTick systick{scheduler, clocks, nvic, diagnostics};
  const SimDuration cycle = period_of(72'000'000);

  // The tick start sequence: LOAD, VAL = 0, CTRL = 7.
  void start(std::uint32_t load, std::uint32_t ctrl = 7) {
    systick.write(kLoad, load, 4);
    systick.write(kVal, 0, 4);
    systick.write(kCtrl, ctrl, 4);
  }
  // Runs events up to `t` and notes when SysTick became pending (handler
  // "runs" at once and clears it).
  std::vector<SimTime> pend_times_until(SimTime t) {
    std::vector<SimTime> times;
    while (scheduler.next_due() <= t) {
      scheduler.run_until(scheduler.next_due());
      if (nvic.pending(exc::SysTick)) {
        times.push_back(scheduler.now());
        nvic.set_pending(exc::SysTick, false);
      }
    }
    scheduler.run_until(t);
    return times;
  }
};

TEST_F(SysTickFixture, WrapsEveryLoadPlusOneTicksFromStart) {
  scheduler.advance_to(1000 * cycle);
  const SimTime t0 = scheduler.now();
  start(71999);  // 1 ms at 72 MHz
  const auto times = pend_times_until(t0 + milliseconds(3));
  EXPECT_EQ(times, (std::vector<SimTime>{t0 + milliseconds(1), t0 + milliseconds(2), t0 + milliseconds(3)}));
}

TEST_F(SysTickFixture, ValueIsComputedFromTime) {
  start(99);
  const SimTime t0 = scheduler.now();
  struct Probe {
    std::uint64_t cycles;
    std::uint32_t value;
  };
  // Starts at 0, reloads on the first tick, reaches 0 on tick 100, reloads.
  for (Probe p : {Probe{0, 0}, Probe{1, 99}, Probe{2, 98}, Probe{99, 1}, Probe{100, 0}, Probe{101, 99}, Probe{250, 50}}) {
    scheduler.run_until(t0 + p.cycles * cycle);
    EXPECT_EQ(systick.read(kVal, 4), p.value) << "after " << p.cycles << " cycles";
  }
  EXPECT_TRUE(systick.read_depends_on_time(kVal));
  EXPECT_FALSE(systick.read_depends_on_time(kCtrl));
}

TEST_F(SysTickFixture, CountflagSetOnZeroClearedByCtrlReadOrValWrite) {
  start(9, 5);  // no TICKINT
  const SimTime t0 = scheduler.now();
  scheduler.run_until(t0 + 9 * cycle);
  EXPECT_EQ(systick.read(kCtrl, 4) & SysTick::kCountflag, 0u);
  scheduler.run_until(t0 + 10 * cycle);
  EXPECT_FALSE(nvic.pending(exc::SysTick)) << "TICKINT off: no exception";
  EXPECT_EQ(systick.read(kCtrl, 4), 5u | SysTick::kCountflag);
  EXPECT_EQ(systick.read(kCtrl, 4), 5u) << "the read cleared it";
  scheduler.run_until(t0 + 20 * cycle);
  EXPECT_TRUE(systick.countflag());
  systick.write(kVal, 1234, 4);
  EXPECT_FALSE(systick.countflag());
  EXPECT_EQ(systick.read(kVal, 4), 0u) << "any write clears the counter";
  EXPECT_EQ(systick.read(kCalib, 4), 0x40002328u);
}

TEST_F(SysTickFixture, LoadChangeTakesEffectAtTheNextReload) {
  start(99);
  const SimTime t0 = scheduler.now();
  scheduler.run_until(t0 + 50 * cycle);
  systick.write(kLoad, 9, 4);
  EXPECT_EQ(systick.read(kVal, 4), 50u);
  // Zero at 100 as before, then every 10 cycles.
  const auto times = pend_times_until(t0 + 120 * cycle);
  EXPECT_EQ(times, (std::vector<SimTime>{t0 + 100 * cycle, t0 + 110 * cycle, t0 + 120 * cycle}));
}

TEST_F(SysTickFixture, ClockSourceAndClockChange) {
  start(99, 3);  // CLKSOURCE = 0: HCLK / 8
  const SimTime t0 = scheduler.now();
  EXPECT_EQ(pend_times_until(t0 + 800 * cycle), (std::vector<SimTime>{t0 + 800 * cycle}));

  // At 8 MHz HCLK (HSI) with CLKSOURCE = 1, then a switch to 72 MHz halfway:
  // the count goes on from its last tick at the new rate.
  test::FakeClockTree slow{8'000'000};
  Scheduler s2;
  Nvic n2;
  SysTick st{s2, slow, n2, diagnostics};
  st.write(kLoad, 99, 4);
  st.write(kVal, 0, 4);
  st.write(kCtrl, 7, 4);
  const SimDuration slow_cycle = period_of(8'000'000);
  s2.run_until(51 * slow_cycle);  // reload + 50 ticks: VAL 49
  EXPECT_EQ(st.read(kVal, 4), 49u);
  slow.set_hclk(72'000'000);
  const SimTime switched = s2.now();
  EXPECT_EQ(s2.next_due(), switched + 49 * cycle);
  s2.run_until(switched + 49 * cycle);
  EXPECT_TRUE(n2.pending(exc::SysTick));
}

TEST_F(SysTickFixture, DisableHoldsTheCount) {
  start(99);
  const SimTime t0 = scheduler.now();
  scheduler.run_until(t0 + 31 * cycle);
  systick.write(kCtrl, 0, 4);
  EXPECT_EQ(scheduler.next_due(), kNever);
  scheduler.run_until(t0 + 500 * cycle);
  EXPECT_EQ(systick.read(kVal, 4), 69u);
  systick.write(kCtrl, 7, 4);  // counts on from 69
  EXPECT_EQ(scheduler.next_due(), t0 + 569 * cycle);
}

}  // namespace
}  // namespace vboard
