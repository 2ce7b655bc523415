// The independent watchdog on the board: a program that stops feeding it is
// reset at the time the LSI and the prescaler give and finds IWDGRSTF after
// the reset; one that keeps feeding it runs on. DBGMCU's settings outlive
// the resets.
#include <gtest/gtest.h>

#include <algorithm>

#include "periph/rcc_registers.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr std::uint32_t kKeyStart = 0xCCCC, kKeyReload = 0xAAAA;
// The images' set-up: LSI / 16, reload 249.
constexpr SimDuration kTimeout = 250 * 16 * period_of(40'000);
constexpr std::uint32_t kDbgmcuCr = 0xE0042004, kDbgIwdgStop = 1u << 8;

std::vector<SimTime> key_writes(const ProgramRun& run, std::uint32_t key) {
  std::vector<SimTime> times;
  for (const RegisterWrite& w : run.register_writes())
    if (w.device == "IWDG" && w.offset == 0x00 && w.value == key) times.push_back(w.time);
  return times;
}

TEST(IndependentWatchdog, UnfedItResetsTheChipAtItsTimeoutAndTheProgramFindsIwdgrstf) {
  ProgramRun run = ProgramRun::test_image("iwdg_reset_probe");
  run.run_until(milliseconds(50));
  EXPECT_EQ(run.ram_word("boot_csr"), rcc::kCsrPowerOn) << "first boot: power-on flags";
  EXPECT_EQ(run.ram_word("csr_after_clear") & rcc::kResetFlags, 0u) << "RMVF cleared them";

  run.run_until(seconds(1));
  const std::vector<SimTime> reloads = key_writes(run, kKeyReload);
  ASSERT_EQ(reloads.size(), 1u) << "only the first boot starts the watchdog";
  ASSERT_EQ(key_writes(run, kKeyStart).size(), 1u);
  // PB8: released at reset, driven low by the set-up, lit after the reload;
  // the watchdog's reset releases it exactly one timeout after the reload,
  // and the next boot drives it low again.
  const auto pb8 = run.changes("PB8");
  ASSERT_EQ(pb8.size(), 5u);
  EXPECT_EQ(pb8[2].level, PinLevel::High);
  EXPECT_GT(pb8[2].time, reloads[0]);
  EXPECT_EQ(pb8[3].level, PinLevel::Floating);
  EXPECT_EQ(pb8[3].time, reloads[0] + kTimeout);
  EXPECT_EQ(pb8[4].level, PinLevel::Low);

  EXPECT_EQ(run.ram_word("boot_csr"), rcc::kIwdgRstF | rcc::kPinRstF)
      << "second boot: the watchdog's flag and the reset pin's, which the reset drove low";
  EXPECT_EQ(run.ram_word("csr_after_clear") & rcc::kResetFlags, 0u);
  const auto pb9 = run.changes("PB9");
  ASSERT_FALSE(pb9.empty());
  EXPECT_EQ(pb9.back().level, PinLevel::High) << "the second boot's marker";
  EXPECT_GT(pb9.back().time, pb8[3].time);
  EXPECT_LT(pb9.back().time, pb8[3].time + milliseconds(10)) << "straight after the restart";
}

TEST(IndependentWatchdog, FedInTimeItNeverResets) {
  ProgramRun run = ProgramRun::test_image("iwdg_feed_probe");
  run.run_until(seconds(3));
  EXPECT_EQ(key_writes(run, kKeyStart).size(), 1u) << "one boot";
  EXPECT_EQ(run.ram_word("boot_csr"), rcc::kCsrPowerOn);
  const std::vector<SimTime> reloads = key_writes(run, kKeyReload);
  EXPECT_GE(reloads.size(), 55u);
  EXPECT_EQ(run.ram_word("feeds") + 1, reloads.size()) << "the set-up's reload and one per feed";
  for (std::size_t i = 1; i < reloads.size(); ++i) ASSERT_LT(reloads[i] - reloads[i - 1], kTimeout);
  const auto pb8 = run.changes("PB8");
  EXPECT_TRUE(std::none_of(pb8.begin() + 1, pb8.end(), [](const PinChange& c) { return c.level == PinLevel::Floating; }))
      << "PB8 never released by a reset";
}

// A system reset (here the reset line) stops the watchdog, which the program
// starts again, and keeps DBGMCU CR.
TEST(IndependentWatchdog, AResetStopsItAndKeepsTheDebugSettings) {
  BoardOptions options;
  options.resets = {seconds(1)};
  ProgramRun run = ProgramRun::test_image("iwdg_feed_probe", options);
  run.chip().bus.write(kDbgmcuCr, kDbgIwdgStop, 4);
  run.run_until(seconds(2));
  const std::vector<SimTime> starts = key_writes(run, kKeyStart);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GT(starts[1], seconds(1));
  EXPECT_EQ(run.ram_word("boot_csr"), rcc::kPinRstF);
  EXPECT_EQ(*run.chip().bus.read(kDbgmcuCr, 4), kDbgIwdgStop);
}

}  // namespace
}  // namespace vboard::testing
