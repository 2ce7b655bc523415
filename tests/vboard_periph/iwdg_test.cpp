// The independent watchdog at register level, on the chip's RCC (its LSI)
// and DBGMCU: when it resets the system for each prescaler and reload,
// feeding, the write protection of PR and RLR and their delayed updates, the
// debug freeze, and a system reset stopping it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/diagnostics.h"
#include "periph/dbgmcu.h"
#include "periph/dbgmcu_registers.h"
#include "periph/iwdg.h"
#include "periph/iwdg_registers.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/rcc_registers.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

using namespace iwdg;

constexpr SimDuration kLsi = period_of(40'000);

class IwdgTest : public ::testing::Test {
 protected:
  IwdgTest() {
    rcc.on_change([this] { iwdg.conditions_changed(); });
    dbgmcu.on_change([this] { iwdg.conditions_changed(); });
  }

  void key(std::uint32_t k) { iwdg.write(kKr, k, 4); }
  std::uint32_t r(std::uint32_t offset) { return iwdg.read(offset, 4); }
  void run_for(SimDuration d) { scheduler.run_until(scheduler.now() + d); }
  // Starts the watchdog and waits for its LSI.
  void start() {
    key(kStart);
    run_for(kLsiStartup);
    ASSERT_NE(rcc.lsi_period(), 0u);
  }
  // PR and RLR written and applied, as a program does before its first reload.
  void configure(std::uint32_t pr, std::uint32_t rlr) {
    key(kUnlock);
    iwdg.write(kPr, pr, 4);
    iwdg.write(kRlr, rlr, 4);
    run_for(Iwdg::kUpdateLsiCycles * kLsi);
    ASSERT_EQ(r(kSr), 0u);
  }
  // Time of the first reset request from now, within `limit`.
  std::optional<SimTime> reset_within(SimDuration limit) {
    scheduler.run_until(scheduler.now() + limit);
    if (resets.empty()) return std::nullopt;
    return resets.front();
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  Pwr pwr{diagnostics};
  Rcc rcc{scheduler, diagnostics, pwr};
  Dbgmcu dbgmcu{diagnostics};
  std::vector<SimTime> resets;
  std::vector<ResetCause> causes;
  Iwdg iwdg{scheduler, diagnostics, rcc,
            [this](ResetCause cause) {
              resets.push_back(scheduler.now());
              causes.push_back(cause);
            },
            &dbgmcu};
};

TEST_F(IwdgTest, StartedItRunsOnTheLsiFromTheFullCountAndResetsWithItsCause) {
  EXPECT_EQ(r(kPr), 0u);
  EXPECT_EQ(r(kRlr), 0xFFFu);
  EXPECT_EQ(r(kKr), 0u);
  const SimTime started = scheduler.now();
  key(kStart);
  EXPECT_TRUE(iwdg.running());
  EXPECT_EQ(rcc.read(Rcc::kCsr, 4) & rcc::kLsiOn, 0u) << "LSION stays software's";
  // The LSI starts with it; 4096 counts of LSI / 4 after that, the reset.
  const auto reset = reset_within(seconds(1));
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, started + kLsiStartup + 4096 * 4 * kLsi);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0], ResetCause::IndependentWatchdog);
}

// (reload + 1) prescaled LSI cycles from a reload; PR 7 divides by 256 like 6.
TEST_F(IwdgTest, TimeoutFollowsPrescalerAndReload) {
  struct Case {
    std::uint32_t pr, rlr;
    SimDuration timeout;
  };
  const Case cases[] = {
      {0, 0, microseconds(100)},       {0, 0xFFF, microseconds(409'600)}, {2, 249, milliseconds(100)},
      {4, 1249, seconds(2)},           {6, 0xFFF, microseconds(26'214'400)}, {7, 0xFFF, microseconds(26'214'400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PR " << c.pr << " RLR " << c.rlr);
    iwdg.reset();
    resets.clear();
    start();
    configure(c.pr, c.rlr);
    const SimTime reload = scheduler.now();
    key(kReload);
    const auto reset = reset_within(c.timeout + seconds(1));
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, reload + c.timeout);
    EXPECT_EQ(resets.size(), 1u);
  }
}

TEST_F(IwdgTest, FeedingInTimeKeepsItFromResetting) {
  start();
  configure(2, 249);  // 100 ms
  for (int i = 0; i < 50; ++i) {
    key(kReload);
    run_for(milliseconds(99));
  }
  EXPECT_TRUE(resets.empty());
  const SimTime last = scheduler.now();
  key(kReload);
  ASSERT_TRUE(reset_within(milliseconds(200)));
  EXPECT_EQ(resets.front(), last + milliseconds(100));
}

TEST_F(IwdgTest, PrAndRlrTakeWritesOnlyAfterTheUnlockKey) {
  start();
  iwdg.write(kPr, 3, 4);
  iwdg.write(kRlr, 7, 4);
  EXPECT_EQ(r(kSr), 0u) << "no update started";
  EXPECT_EQ(diagnostics.reports().size(), 2u);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));
  key(kUnlock);
  key(kReload);  // any other key locks them again
  iwdg.write(kPr, 3, 4);
  EXPECT_EQ(r(kSr), 0u);
  key(kUnlock);
  iwdg.write(kPr, 3, 4);
  EXPECT_EQ(r(kSr), kPvu);
}

// A write shows in SR until it reaches the counter's domain 5 LSI cycles later;
// reads give the value in use meanwhile, and another write is refused.
TEST_F(IwdgTest, UpdatesTakeFiveLsiCyclesAndShowInSr) {
  start();
  key(kUnlock);
  iwdg.write(kPr, 5, 4);
  iwdg.write(kRlr, 0x123, 4);
  EXPECT_EQ(r(kSr), kPvu | kRvu);
  EXPECT_EQ(r(kPr), 0u);
  EXPECT_EQ(r(kRlr), 0xFFFu);
  const std::size_t before = diagnostics.reports().size();
  iwdg.write(kPr, 1, 4);
  EXPECT_EQ(diagnostics.reports().size(), before + 1) << "a write during the update is refused";
  run_for(5 * kLsi - 1);
  EXPECT_EQ(r(kSr), kPvu | kRvu);
  run_for(1);
  EXPECT_EQ(r(kSr), 0u);
  EXPECT_EQ(r(kPr), 5u);
  EXPECT_EQ(r(kRlr), 0x123u);
}

TEST_F(IwdgTest, AnUpdateWaitsForTheLsi) {
  key(kUnlock);  // not started: nothing runs the LSI
  iwdg.write(kRlr, 0x10, 4);
  run_for(milliseconds(10));
  EXPECT_EQ(r(kSr), kRvu);
  const SimTime lsi_on = scheduler.now();
  rcc.write(Rcc::kCsr, rcc::kLsiOn, 4);
  run_for(kLsiStartup + 5 * kLsi - 1);
  EXPECT_EQ(r(kSr), kRvu);
  run_for(1);
  EXPECT_EQ(r(kSr), 0u);
  EXPECT_EQ(r(kRlr), 0x10u);
  EXPECT_EQ(scheduler.now(), lsi_on + kLsiStartup + 5 * kLsi);
}

// DBG_IWDG_STOP stops the counter while the core is halted; without it a
// halt changes nothing.
TEST_F(IwdgTest, DebugFreezeHoldsTheCounterOnlyWhileTheCoreIsHalted) {
  for (const bool stop_bit : {false, true}) {
    SCOPED_TRACE(stop_bit ? "DBG_IWDG_STOP" : "no freeze bit");
    iwdg.reset();
    dbgmcu.write(Dbgmcu::kCr, stop_bit ? dbgmcu::kDbgIwdgStop : 0, 4);
    resets.clear();
    start();
    configure(2, 249);  // 100 ms
    const SimTime reload = scheduler.now();
    key(kReload);
    run_for(milliseconds(40));
    const std::uint32_t count = iwdg.counter();
    dbgmcu.set_core_halted(true);
    run_for(milliseconds(500));
    if (stop_bit) {
      EXPECT_TRUE(resets.empty());
      EXPECT_EQ(iwdg.counter(), count);
    } else {
      ASSERT_EQ(resets.size(), 1u);
      EXPECT_EQ(resets[0], reload + milliseconds(100));
      continue;
    }
    dbgmcu.set_core_halted(false);
    const auto reset = reset_within(seconds(1));
    ASSERT_TRUE(reset);
    // 40 ms counted before the halt; a new prescaled cycle from the resume.
    EXPECT_EQ(*reset, reload + milliseconds(540) + (static_cast<SimDuration>(count) + 1) * 16 * kLsi);
  }
}

TEST_F(IwdgTest, ASystemResetStopsItAndLetsTheLsiGo) {
  start();
  rcc.system_reset(ResetCause::Software);
  iwdg.reset();
  EXPECT_FALSE(iwdg.running());
  EXPECT_FALSE(reset_within(seconds(2)));
  EXPECT_EQ(rcc.lsi_period(), 0u);
  key(kReload);
  EXPECT_FALSE(reset_within(seconds(1))) << "a reload does not start it";
}

}  // namespace
}  // namespace vboard
