// RCC, FLASH and PWR at register level: the firmware's clock set-up sequence,
// oscillator start-up in virtual time, refused and delayed clock switches,
// derived clock frequencies, clock gates, resets and the backup domain.
#include <gtest/gtest.h>

#include <string>

#include "board/chip_wiring.h"
#include "common/diagnostics.h"
#include "fakes.h"
#include "periph/flash_interface.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/rcc_registers.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

using namespace rcc;

// The field holds the multiplier minus two, so 7 selects x9, just as 14 selects x16 in the clock
// table further down.
constexpr std::uint32_t kPllMul9 = 7u << kPllMulShift;
// APB prescaler codes double the divider from 4 upwards: 4 is /2, 5 is /4, 6 is /8 and 7 is /16.
// The /16 values have all three field bits set, so they also serve as masks for clearing the
// field.
constexpr std::uint32_t kPpre1Div2 = 4u << kPpre1Shift, kPpre1Div16 = 7u << kPpre1Shift,
                        kPpre2Div16 = 7u << kPpre2Shift;

constexpr int kRccIrq = 5;  // RCC's NVIC input

// Drives one freshly powered-on Rcc through its registers. Virtual time moves only when a test
// runs the scheduler, so register writes in a row all happen at the same instant.
class RccTest : public ::testing::Test {
 protected:
  explicit RccTest(RccOptions options = {}) : pwr(diagnostics), rcc(scheduler, diagnostics, pwr, options) {
    // Tests compare this count before and after a write and ask only that it grew; how many
    // notifications one write causes is left open.
    rcc.on_change([this] { ++changes; });
    connect_interrupts(wiring_of("RCC"), rcc, irqs);
  }

  std::uint32_t r(std::uint32_t offset) { return rcc.read(offset, 4); }
  void w(std::uint32_t offset, std::uint32_t value) { rcc.write(offset, value, 4); }
  // Read-modify-write, so bits already set survive. A plain write of PLLON to RCC_CR would also
  // request HSI and HSE off.
  void set(std::uint32_t offset, std::uint32_t bits) { w(offset, r(offset) | bits); }

  // Polls like a program waiting for a ready bit: returns the time it was
  // first seen, or nothing within `limit`.
  std::optional<SimTime> wait_for(std::uint32_t offset, std::uint32_t mask, std::uint32_t value,
                                  SimDuration limit = milliseconds(100)) {
    // Polls at the current time first and then every microsecond up to and including `end`. An
    // event between two steps is seen at the next step, so the exact time comparisons need
    // start-up times that are whole microseconds from the call. A wait that fails has still moved
    // the clock on by the limit.
    const SimTime end = scheduler.now() + limit;
    for (SimTime t = scheduler.now(); t <= end; t += microseconds(1)) {
      scheduler.run_until(t);
      if ((r(offset) & mask) == value) return t;
    }
    return std::nullopt;
  }

  // The argument is in hertz (8'000'000 for 8 MHz) and the result is a period, the form in which
  // the Rcc getters report clocks.
  static SimDuration mhz(std::uint64_t hz) { return period_of(hz); }

  // Declaration order matters: rcc is constructed from scheduler, diagnostics and pwr, so these
  // must come before it. irqs is connected in the constructor body, when every member exists.
  Scheduler scheduler;
  Diagnostics diagnostics;
  Pwr pwr;
  Rcc rcc;
  test::FakeInterruptLines irqs;
  int changes = 0;
};

// 0x83 is HSION (bit 0), HSIRDY (bit 1) and the trim value 16 shifted to bit 3, which gives 0x80.
// In AHBENR, 0x14 sets bits 2 and 4, the SRAM and flash interface clocks.
TEST_F(RccTest, ResetState) {
  EXPECT_EQ(r(Rcc::kCr), 0x83u);  // HSION, HSIRDY, HSITRIM 16
  EXPECT_EQ(r(Rcc::kCfgr), 0u);
  EXPECT_EQ(r(Rcc::kAhbEnr), 0x14u);
  EXPECT_EQ(r(Rcc::kCsr), 0x0C00'0000u);  // PORRSTF and PINRSTF after power-on
  EXPECT_EQ(rcc.sysclk_period(), mhz(8'000'000));
  EXPECT_EQ(rcc.timer_clock_period(ApbBus::Apb1), mhz(8'000'000));
  EXPECT_EQ(rcc.lse_period(), 0u);
}

// Order is the point here: the HSE is ready before the PLL uses it, the PLL is configured before
// PLLON fixes its settings, and the wait states and the slow APB dividers are in place before HCLK
// rises. The empty diagnostics at the end show that no step drew a warning.
TEST_F(RccTest, FirmwareClockSetUpGives72MHz) {
  FlashInterface flash(diagnostics, &rcc);
  set(Rcc::kCr, kHseOn);
  ASSERT_TRUE(wait_for(Rcc::kCr, kHseRdy, kHseRdy));
  w(Rcc::kCfgr, kPllSrc | kPllMul9);
  set(Rcc::kCr, kPllOn);
  ASSERT_TRUE(wait_for(Rcc::kCr, kPllRdy, kPllRdy));
  // Replaces only the three latency bits and keeps the prefetch enable. Two wait states must be
  // set before the switch, as 72 MHz with too few is reported.
  flash.write(FlashInterface::kAcr, (flash.read(FlashInterface::kAcr, 4) & ~7u) | 2u, 4);
  ASSERT_EQ(flash.latency(), 2u);
  set(Rcc::kCfgr, kPpre1Div16 | kPpre2Div16);
  const int before_switch = changes;
  w(Rcc::kCfgr, (r(Rcc::kCfgr) & ~kSwMask) | kSwPll);
  ASSERT_TRUE(wait_for(Rcc::kCfgr, kSwsMask, kSwPll << kSwsShift));
  EXPECT_GT(changes, before_switch);  // the CPU hears of the new HCLK
  // Both prescaler fields are cleared first, since OR-ing /2 (code 4) into /16 (code 7) would
  // leave 7. APB1 ends at 72 / 2 = 36 MHz and APB2 undivided.
  w(Rcc::kCfgr, (r(Rcc::kCfgr) & ~(kPpre1Div16 | kPpre2Div16)) | kPpre1Div2);

  EXPECT_EQ(r(Rcc::kCfgr), kSwPll | (kSwPll << kSwsShift) | kPpre1Div2 | kPllSrc | kPllMul9);
  EXPECT_EQ(rcc.sysclk_period(), mhz(72'000'000));
  EXPECT_EQ(rcc.hclk_period(), mhz(72'000'000));
  EXPECT_EQ(rcc.pclk_period(ApbBus::Apb1), mhz(36'000'000));
  EXPECT_EQ(rcc.pclk_period(ApbBus::Apb2), mhz(72'000'000));
  EXPECT_EQ(rcc.timer_clock_period(ApbBus::Apb1), mhz(72'000'000));  // doubled: APB1 divider is 2
  EXPECT_EQ(rcc.timer_clock_period(ApbBus::Apb2), mhz(72'000'000));
  EXPECT_TRUE(diagnostics.reports().empty());
}

class RccWithoutCrystal : public RccTest {
 protected:
  // Both flags are false, so neither the HSE nor the LSE becomes ready, whatever start-up times
  // stand beside them.
  RccWithoutCrystal() : RccTest(RccOptions{false, microseconds(1000), false, seconds(1)}) {}
};

// With the HSE as its input the PLL never locks, so the requested switch stays pending and SWS
// keeps showing HSI. The dividers still apply: 8 MHz / 16 = 500 kHz on the APBs, and twice that, 1
// MHz, for the timers because the divider is not 1.
TEST_F(RccWithoutCrystal, MissingHseLeavesTheSystemOnHsi) {
  set(Rcc::kCr, kHseOn);
  EXPECT_FALSE(wait_for(Rcc::kCr, kHseRdy, kHseRdy, seconds(1)));
  // What the clock configuration does next: dividers to 16, PLL requested.
  w(Rcc::kCfgr, kPllSrc | kPllMul9 | kPpre1Div16 | kPpre2Div16);
  set(Rcc::kCr, kPllOn);
  w(Rcc::kCfgr, r(Rcc::kCfgr) | kSwPll);
  scheduler.run_until(scheduler.now() + seconds(1));
  EXPECT_EQ(r(Rcc::kCr) & kPllRdy, 0u);
  EXPECT_EQ(r(Rcc::kCfgr) & kSwsMask, kSwHsi << kSwsShift);
  EXPECT_EQ(rcc.sysclk_period(), mhz(8'000'000));
  EXPECT_EQ(rcc.pclk_period(ApbBus::Apb1), mhz(500'000));
  EXPECT_EQ(rcc.timer_clock_period(ApbBus::Apb1), mhz(1'000'000));
  EXPECT_EQ(rcc.timer_clock_period(ApbBus::Apb2), mhz(1'000'000));
}

TEST_F(RccWithoutCrystal, MissingWatchCrystalNeverBecomesReady) {
  // Without DBP the LSEON write would be refused, and LSERDY would stay 0 for the wrong reason.
  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  w(Rcc::kBdcr, kLseOn);
  scheduler.run_until(seconds(10));
  EXPECT_EQ(r(Rcc::kBdcr) & kLseRdy, 0u);
  EXPECT_EQ(rcc.lse_period(), 0u);
}

TEST_F(RccTest, OscillatorsBecomeReadyAfterTheirStartUpTimes) {
  // Starting away from time zero shows that the delays count from the write that turns an
  // oscillator on.
  scheduler.run_until(milliseconds(2));
  const SimTime hse_on = scheduler.now();
  set(Rcc::kCr, kHseOn);
  w(Rcc::kCfgr, kPllSrc | kPllMul9);
  set(Rcc::kCr, kPllOn);  // before its input runs: it locks a lock time after the HSE is ready
  EXPECT_EQ(*wait_for(Rcc::kCr, kHseRdy, kHseRdy), hse_on + RccOptions{}.hse_startup);
  EXPECT_EQ(*wait_for(Rcc::kCr, kPllRdy, kPllRdy), hse_on + RccOptions{}.hse_startup + kPllLockTime);
  // Off and on again with the input running: lock time from PLLON.
  w(Rcc::kCr, r(Rcc::kCr) & ~kPllOn);
  // PLLRDY drops with the write itself; no time has run since PLLON was cleared.
  EXPECT_EQ(r(Rcc::kCr) & kPllRdy, 0u);
  const SimTime pll_on = scheduler.now();
  set(Rcc::kCr, kPllOn);
  EXPECT_EQ(*wait_for(Rcc::kCr, kPllRdy, kPllRdy), pll_on + kPllLockTime);
}

TEST_F(RccTest, BypassedHseIsReadyAlmostAtOnce) {
  // The bypass bit has to be set before HSEON, because it cannot change once the HSE is on.
  w(Rcc::kCr, r(Rcc::kCr) | kHseByp);
  set(Rcc::kCr, kHseOn);
  EXPECT_EQ(*wait_for(Rcc::kCr, kHseRdy, kHseRdy), kHseBypassStartup);
  w(Rcc::kCr, r(Rcc::kCr) & ~kHseByp);  // fixed while the HSE is on
  EXPECT_EQ(r(Rcc::kCr) & kHseByp, kHseByp);
}

TEST_F(RccTest, SwitchToASourceNotYetReadyCompletesWhenItIs) {
  // The request is remembered: SW already asks for the HSE while SWS still reports HSI, and no
  // second write is needed later.
  w(Rcc::kCfgr, kSwHse);
  EXPECT_EQ(r(Rcc::kCfgr) & kSwsMask, kSwHsi << kSwsShift);
  set(Rcc::kCr, kHseOn);
  const SimTime ready = *wait_for(Rcc::kCfgr, kSwsMask, kSwHse << kSwsShift);
  EXPECT_EQ(ready, RccOptions{}.hse_startup);
  // HSI and HSE both run at 8 MHz, so the period does not change; SWS is what proves the switch.
  EXPECT_EQ(rcc.sysclk_period(), mhz(8'000'000));
  // The oscillator clocking the system cannot be switched off.
  w(Rcc::kCr, r(Rcc::kCr) & ~kHseOn);
  EXPECT_EQ(r(Rcc::kCr) & (kHseOn | kHseRdy), kHseOn | kHseRdy);
  w(Rcc::kCr, r(Rcc::kCr) & ~kHsiOn);  // HSI is free now
  EXPECT_EQ(r(Rcc::kCr) & (kHsiOn | kHsiRdy), 0u);
}

struct ClockCase {
  const char* name;
  std::uint32_t cfgr;  // PLL configuration, prescalers and SW
  // Timer clocks are twice the APB clock unless its divider is 1. A pclk1 of 0 marks a row that is
  // checked by periods instead.
  std::uint64_t sysclk, hclk, pclk1, pclk2, tim1, tim2;  // Hz; tim1 = APB1 timers, tim2 = APB2
};

// Worked row: HSE x9 is 72 MHz, AHB/2 gives 36 MHz, APB1/4 gives 9 MHz with timers at 18 MHz, and
// APB2/8 gives 4.5 MHz with timers at 9 MHz. In the HSI/2 row the PLL input is 4 MHz, and x16
// makes 64 MHz.
TEST_F(RccTest, DerivedClockTable) {
  // AHB divider codes start at 8 for /2 and end at 15 for /512; a code below 8 leaves HCLK
  // undivided.
  constexpr std::uint32_t kHpreDiv2 = 8u << kHpreShift, kHpreDiv512 = 15u << kHpreShift;
  constexpr std::uint32_t kPpre1Div4 = 5u << kPpre1Shift, kPpre2Div8 = 6u << kPpre2Shift;
  const ClockCase cases[] = {
      {"HSI", kSwHsi, 8'000'000, 8'000'000, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
      {"HSI/2 x16", (14u << kPllMulShift) | kPpre1Div2 | kSwPll, 64'000'000, 64'000'000, 32'000'000, 64'000'000,
       64'000'000, 64'000'000},
      {"HSE/2 x9", kPllSrc | kPllXtpre | kPllMul9 | kSwPll, 36'000'000, 36'000'000, 36'000'000, 36'000'000,
       36'000'000, 36'000'000},
      {"HSE x9, AHB/2, APB1/4, APB2/8", kPllSrc | kPllMul9 | kHpreDiv2 | kPpre1Div4 | kPpre2Div8 | kSwPll, 72'000'000,
       36'000'000, 9'000'000, 4'500'000, 18'000'000, 9'000'000},
      {"HSE, AHB/512, APBs/16", kSwHse | kHpreDiv512 | kPpre1Div16 | kPpre2Div16, 8'000'000, 15'625, 0, 0,
       0, 0},  // APB clocks below 1 kHz: checked as periods
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chip for each row, so that no row inherits a running PLL whose configuration is
    // already fixed.
    Scheduler s;
    Diagnostics d;
    Pwr p(d);
    Rcc rc(s, d, p);
    rc.write(Rcc::kCr, kCrReset | kHseOn, 4);
    // Only the PLL bits go in while the PLL is off. The full value is written after 5 ms with the
    // same PLL bits, so it changes just the prescalers and SW.
    rc.write(Rcc::kCfgr, c.cfgr & kPllConfigMask, 4);
    rc.write(Rcc::kCr, kCrReset | kHseOn | kPllOn, 4);
    s.run_until(milliseconds(5));
    rc.write(Rcc::kCfgr, c.cfgr, 4);
    // Read straight after the write with no time run: a switch to a source that is already ready
    // completes at once.
    EXPECT_EQ(rc.read(Rcc::kCfgr, 4) & kSwsMask, (c.cfgr & kSwMask) << kSwsShift);
    EXPECT_EQ(rc.sysclk_period(), period_of(c.sysclk));
    if (c.pclk1 == 0) {
      // 15.625 kHz / 16 is not a whole number of hertz.
      EXPECT_EQ(rc.hclk_period(), period_of(15'625));
      EXPECT_EQ(rc.pclk_period(ApbBus::Apb1), 16 * period_of(15'625));
      // PCLK2 is HCLK / 16 and the timers get double that, so their period is 8 HCLK periods.
      EXPECT_EQ(rc.timer_clock_period(ApbBus::Apb2), 8 * period_of(15'625));
      continue;
    }
    EXPECT_EQ(rc.hclk_period(), period_of(c.hclk));
    EXPECT_EQ(rc.pclk_period(ApbBus::Apb1), period_of(c.pclk1));
    EXPECT_EQ(rc.pclk_period(ApbBus::Apb2), period_of(c.pclk2));
    EXPECT_EQ(rc.timer_clock_period(ApbBus::Apb1), period_of(c.tim1));
    EXPECT_EQ(rc.timer_clock_period(ApbBus::Apb2), period_of(c.tim2));
  }
}

// No time passes between PLLON and the second CFGR write, so the settings are fixed from PLLON on,
// not from PLLRDY. The refused multiplier leaves x9 in place and raises a warning.
TEST_F(RccTest, PllConfigurationIsFixedWhileThePllRuns) {
  w(Rcc::kCfgr, kPllMul9);
  set(Rcc::kCr, kPllOn);
  w(Rcc::kCfgr, 3u << kPllMulShift);
  EXPECT_EQ(r(Rcc::kCfgr) & kPllMulMask, kPllMul9);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));
}

TEST_F(RccTest, PeripheralClockGatesFollowTheEnableBits) {
  // The references are taken once and must follow later register writes, as a peripheral holding
  // its gate relies on.
  const ClockGate& tim2 = rcc.gate(PeripheralClock::Tim2);
  const ClockGate& gpiob = rcc.gate(PeripheralClock::GpioB);
  EXPECT_FALSE(tim2.clock_enabled());
  EXPECT_FALSE(gpiob.clock_enabled());
  EXPECT_TRUE(rcc.gate(PeripheralClock::Sram).clock_enabled());
  const int before = changes;
  set(Rcc::kApb1Enr, 1u << 0);
  EXPECT_TRUE(tim2.clock_enabled());
  EXPECT_FALSE(gpiob.clock_enabled());
  EXPECT_GT(changes, before);  // timers re-read their clocks
  w(Rcc::kApb2Enr, 0xFFFF'FFFF);
  // Bits without a peripheral read back 0 even after a write of all ones. GPIOB is bit 3, which is
  // within the mask.
  EXPECT_EQ(r(Rcc::kApb2Enr), 0x5E7Du);  // only this chip's peripherals
  EXPECT_TRUE(gpiob.clock_enabled());
  w(Rcc::kApb1Enr, 0);
  EXPECT_FALSE(tim2.clock_enabled());
}

// A reset fires when its bit goes from 0 to 1. Repeating the 1 or releasing the bit does nothing
// more, so the TIM1 count stays at 1.
TEST_F(RccTest, ResetBitsResetTheirPeripheral) {
  int tim1_resets = 0, tim2_resets = 0;
  rcc.on_peripheral_reset(PeripheralClock::Tim1, [&] { ++tim1_resets; });
  rcc.on_peripheral_reset(PeripheralClock::Tim2, [&] { ++tim2_resets; });
  set(Rcc::kApb2Rstr, 1u << 11);
  set(Rcc::kApb2Rstr, 1u << 11);  // held: no second reset
  w(Rcc::kApb2Rstr, 0);
  EXPECT_EQ(tim1_resets, 1);
  EXPECT_EQ(tim2_resets, 0);
  set(Rcc::kApb1Rstr, 1u << 0);
  EXPECT_EQ(tim2_resets, 1);
}

TEST_F(RccTest, BackupDomainNeedsWriteAccessAndKeepsItsClockSelection) {
  w(Rcc::kBdcr, kLseOn);
  EXPECT_EQ(r(Rcc::kBdcr), 0u);  // write-protected
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));

  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  const SimTime on = scheduler.now();
  w(Rcc::kBdcr, kLseOn);
  // One tick short of the LSE start-up, then exactly on it, pins the ready time to a single tick.
  scheduler.run_until(on + seconds(1) - 1);
  EXPECT_EQ(r(Rcc::kBdcr) & kLseRdy, 0u);
  scheduler.run_until(on + seconds(1));
  EXPECT_EQ(r(Rcc::kBdcr) & kLseRdy, kLseRdy);
  EXPECT_EQ(rcc.lse_period(), period_of(32'768));

  w(Rcc::kBdcr, kLseOn | (1u << kRtcSelShift));  // LSE
  EXPECT_EQ(rcc.rtc_clock_period(), 0u);         // selected, not enabled
  // Once a clock is selected, RTCSEL keeps it until a backup domain reset. RTCEN in the same write
  // still takes effect, so the RTC runs from the LSE.
  w(Rcc::kBdcr, kLseOn | (3u << kRtcSelShift) | kRtcEn);  // a second selection does not take
  EXPECT_EQ(r(Rcc::kBdcr) & kRtcSelMask, 1u << kRtcSelShift);
  EXPECT_EQ(rcc.rtc_clock_period(), period_of(32'768));

  int domain_resets = 0;
  rcc.on_backup_domain_reset([&] { ++domain_resets; });
  // Setting and then releasing BDRST counts as one reset. It also frees RTCSEL, so the selection
  // of 3 refused above is accepted afterwards.
  w(Rcc::kBdcr, r(Rcc::kBdcr) | kBdRst);
  w(Rcc::kBdcr, 0);
  EXPECT_EQ(domain_resets, 1);
  EXPECT_EQ(r(Rcc::kBdcr), 0u);
  EXPECT_EQ(rcc.lse_period(), 0u);
  w(Rcc::kBdcr, 3u << kRtcSelShift);
  EXPECT_EQ(r(Rcc::kBdcr) & kRtcSelMask, 3u << kRtcSelShift);

  // A system reset keeps the backup domain.
  rcc.system_reset(ResetCause::Software);
  EXPECT_EQ(r(Rcc::kBdcr) & kRtcSelMask, 3u << kRtcSelShift);
}

TEST_F(RccTest, ResetFlags) {
  // Removes the power-on flags first; otherwise they would mix with those of the next reset.
  w(Rcc::kCsr, kRmvf);
  EXPECT_EQ(r(Rcc::kCsr), 0u);
  rcc.system_reset(ResetCause::Pin);
  EXPECT_EQ(r(Rcc::kCsr), kPinRstF);
  rcc.system_reset(ResetCause::Software);
  EXPECT_EQ(r(Rcc::kCsr), kSftRstF | kPinRstF);
}

// Each cause sets its own flag, the flags gather until RMVF, and a byte write
// of RMVF (lane 3) clears them as a word write does. The reset circuit pulls
// NRST low for every internal source, so PINRSTF comes with each.
TEST_F(RccTest, EachResetCauseSetsItsFlagUntilRmvf) {
  const std::pair<ResetCause, std::uint32_t> causes[] = {
      {ResetCause::Pin, kPinRstF},
      {ResetCause::Software, kSftRstF | kPinRstF},
      {ResetCause::IndependentWatchdog, kIwdgRstF | kPinRstF},
      {ResetCause::WindowWatchdog, kWwdgRstF | kPinRstF},
      {ResetCause::LowPower, kLpwrRstF | kPinRstF}};
  // Begins with the power-on flags because the second loop follows a power-on reset with no RMVF
  // in between.
  std::uint32_t gathered = kCsrPowerOn;
  for (const auto& [cause, flag] : causes) {
    w(Rcc::kCsr, kRmvf);
    rcc.system_reset(cause);
    EXPECT_EQ(r(Rcc::kCsr), flag) << "alone after RMVF";
    gathered |= flag;
  }
  rcc.system_reset(ResetCause::PowerOn);
  EXPECT_EQ(r(Rcc::kCsr), kCsrPowerOn) << "power-on starts the flags again";
  for (const auto& [cause, flag] : causes) rcc.system_reset(cause);
  EXPECT_EQ(r(Rcc::kCsr), gathered);
  // RMVF is bit 24, so in the byte at offset 3 it becomes bit 0.
  rcc.write(Rcc::kCsr + 3, kRmvf >> 24, 1);
  EXPECT_EQ(r(Rcc::kCsr), 0u);
}

// LSION or the watchdog's hold starts the LSI: ready a start-up later, then
// a 40 kHz clock; it stops only when neither wants it, and a system reset
// ends the hold.
TEST_F(RccTest, LsiRunsWhileLsionOrTheWatchdogWantsIt) {
  EXPECT_EQ(rcc.lsi_period(), 0u);
  const SimTime on = scheduler.now();
  rcc.hold_lsi_on(true);
  EXPECT_EQ(r(Rcc::kCsr) & (kLsiOn | kLsiRdy), 0u) << "LSION is software's bit; the oscillator starts";
  EXPECT_EQ(*wait_for(Rcc::kCsr, kLsiRdy, kLsiRdy), on + kLsiStartup);
  EXPECT_EQ(rcc.lsi_period(), period_of(40'000));
  set(Rcc::kCsr, kLsiOn);
  w(Rcc::kCsr, 0);
  EXPECT_EQ(rcc.lsi_period(), period_of(40'000)) << "LSION cleared: still held";
  set(Rcc::kCsr, kLsiOn);
  rcc.hold_lsi_on(false);
  EXPECT_EQ(rcc.lsi_period(), period_of(40'000)) << "hold released: LSION keeps it";
  w(Rcc::kCsr, 0);
  EXPECT_EQ(r(Rcc::kCsr) & kLsiRdy, 0u);
  EXPECT_EQ(rcc.lsi_period(), 0u);

  rcc.hold_lsi_on(true);
  ASSERT_TRUE(wait_for(Rcc::kCsr, kLsiRdy, kLsiRdy));
  rcc.system_reset(ResetCause::IndependentWatchdog);
  EXPECT_EQ(rcc.lsi_period(), 0u) << "the reset stops the watchdog and its hold";
  // Time runs on to catch a start-up event that might still set LSIRDY after the hold has ended.
  scheduler.run_until(scheduler.now() + milliseconds(1));
  EXPECT_EQ(r(Rcc::kCsr) & kLsiRdy, 0u);
}

// Each ready source has its flag in the low byte of CIR, its enable 8 bits higher and its clear
// bit 16 bits higher: for the HSE bits 3, 11 and 19. The clear bit does not read back, which
// leaves only the enable.
TEST_F(RccTest, ReadyInterruptFlagsAndTheirLine) {
  w(Rcc::kCir, 1u << 11);  // HSERDYIE
  set(Rcc::kCr, kHseOn);
  scheduler.run_until(RccOptions{}.hse_startup);
  EXPECT_EQ(r(Rcc::kCir) & kCirFlags, kHseRdyF);
  EXPECT_TRUE(irqs.high(kRccIrq));
  w(Rcc::kCir, r(Rcc::kCir) | (1u << 19));  // HSERDYC
  EXPECT_EQ(r(Rcc::kCir), 1u << 11);
  EXPECT_FALSE(irqs.high(kRccIrq));
}

TEST_F(RccTest, ReadyFlagIsSetOnlyWhileItsInterruptIsEnabled) {
  // LSE (no enable), then HSE and PLL (enables set): only the enabled ones flag.
  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  w(Rcc::kBdcr, kLseOn);
  set(Rcc::kCr, kHseOn);
  // The LSE start-up is the longer one, so both oscillators are ready by then.
  scheduler.run_until(RccOptions{}.lse_startup);
  ASSERT_TRUE(rcc.lse_ready() && rcc.hse_ready());
  EXPECT_EQ(r(Rcc::kCir) & kCirFlags, 0u);
  EXPECT_FALSE(irqs.high(kRccIrq));
  // Enabling later does not bring back a ready event that passed unflagged.
  w(Rcc::kCir, (kHseRdyF | kPllRdyF) << 8);
  EXPECT_EQ(r(Rcc::kCir) & kCirFlags, 0u);
  w(Rcc::kCfgr, kPllSrc | kPllMul9);
  set(Rcc::kCr, kPllOn);
  ASSERT_TRUE(wait_for(Rcc::kCr, kPllRdy, kPllRdy));
  // HSERDYF stays 0 although its enable is now set, since the HSE became ready before that. Only
  // the PLL event came afterwards.
  EXPECT_EQ(r(Rcc::kCir) & kCirFlags, kPllRdyF);
  EXPECT_TRUE(irqs.high(kRccIrq));
}

// A software reset leaves the RTC clock running and calls no listener. Power-on clears BDCR and
// calls the listener once, with no BDRST write.
TEST_F(RccTest, PowerUpResetsTheBackupDomainAndTellsItsListeners) {
  int domain_resets = 0;
  rcc.on_backup_domain_reset([&] { ++domain_resets; });
  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  w(Rcc::kBdcr, kLseOn | (1u << kRtcSelShift) | kRtcEn);
  scheduler.run_until(RccOptions{}.lse_startup);
  ASSERT_EQ(rcc.rtc_clock_period(), period_of(32'768));
  rcc.system_reset(ResetCause::Software);
  EXPECT_EQ(domain_resets, 0);
  EXPECT_EQ(rcc.rtc_clock_period(), period_of(32'768));
  rcc.system_reset(ResetCause::PowerOn);
  EXPECT_EQ(domain_resets, 1);
  EXPECT_EQ(r(Rcc::kBdcr), 0u);
  EXPECT_EQ(rcc.rtc_clock_period(), 0u);
  EXPECT_EQ(r(Rcc::kCsr), kCsrPowerOn);
}

// Bit 4 enables prefetch and bit 5 reports it, so writing 0x12 (enable plus two wait states) reads
// back as 0x32. Writing 0 turns both off and also leaves no wait states, which draws the warning.
TEST(FlashInterfaceTest, PrefetchStatusFollowsEnableAndTooFewWaitStatesAreReported) {
  Diagnostics d;
  test::FakeClockTree clocks;
  FlashInterface flash(d, &clocks);
  EXPECT_EQ(flash.read(FlashInterface::kAcr, 4), 0x30u);  // prefetch on and running at reset
  flash.write(FlashInterface::kAcr, 0x00, 4);
  EXPECT_EQ(flash.read(FlashInterface::kAcr, 4), 0x00u);
  EXPECT_FALSE(flash.prefetch_enabled());
  EXPECT_TRUE(d.any(Diagnostics::Kind::Warning));  // 0 wait states at 72 MHz
  flash.write(FlashInterface::kAcr, 0x12, 4);
  EXPECT_EQ(flash.read(FlashInterface::kAcr, 4), 0x32u);
}

TEST(FlashInterfaceTest, ProgrammingIsReportedAsUnmodelled) {
  Diagnostics d;
  FlashInterface flash(d);
  // LOCK (0x80) is set after reset and blocks the PG write. Key 1 followed by key 2 clears it, so
  // the same write then reads back as 0x01 and is reported.
  flash.write(FlashInterface::kCr, 1, 4);  // locked: ignored
  EXPECT_EQ(flash.read(FlashInterface::kCr, 4), 0x80u);
  flash.write(FlashInterface::kKeyr, FlashInterface::kKey1, 4);
  flash.write(FlashInterface::kKeyr, FlashInterface::kKey2, 4);
  flash.write(FlashInterface::kCr, 1, 4);  // PG
  EXPECT_EQ(flash.read(FlashInterface::kCr, 4), 0x01u);
  EXPECT_TRUE(d.any(Diagnostics::Kind::Unmodelled));
}

}  // namespace
}  // namespace vboard
