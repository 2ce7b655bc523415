// The RTC at register level, clocked by the RCC's LSE: write protection,
// configuration mode and RTOFF, RSF after a system reset, the prescaler
// reload, the counter and its flags, overflow, alarm, and what survives which
// reset. Expected times are counted in LSE cycles from the oscillator's first
// cycle.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "fakes.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/rcc_registers.h"
#include "periph/rtc.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

constexpr SimDuration kLse = period_of(32'768);  // one RTCCLK cycle
constexpr int kRtcIrq = 3;                        // any NVIC input, for the fake lines

class RtcTest : public ::testing::Test {
 protected:
  RtcTest() : pwr(diagnostics), rcc(scheduler, diagnostics, pwr), rtc(scheduler, diagnostics, rcc, pwr) {
    rtc.interrupt_output("global")->connect(irqs, kRtcIrq);
    rtc.on_signal([this](RtcSignal s, bool high, SimTime t) {
      (high ? rises : falls)[static_cast<unsigned>(s)].push_back(t);
    });
  }

  std::uint32_t r(std::uint32_t offset) { return rtc.read(offset, 4); }
  void w(std::uint32_t offset, std::uint32_t value) { rtc.write(offset, value, 4); }
  void run_to(SimTime t) { scheduler.run_until(t); }

  // Opens the backup domain, starts the LSE and clocks the RTC from it, at
  // the moment the LSE is ready. Returns the LSE's first cycle.
  SimTime start_rtc_clock() {
    pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
    rcc.write(Rcc::kBdcr, rcc::kLseOn, 4);
    const SimTime ready = scheduler.now() + RccOptions{}.lse_startup;
    run_to(ready);
    EXPECT_TRUE(rcc.lse_ready());
    rcc.write(Rcc::kBdcr, rcc::kLseOn | (1u << rcc::kRtcSelShift) | rcc::kRtcEn, 4);
    return ready;
  }
  // First RTCCLK edge strictly after `t`.
  SimTime edge_after(SimTime t) const { return lse_origin + ((t - lse_origin) / kLse + 1) * kLse; }

  // Configuration mode: the writes, then CNF cleared. Returns when CNF was cleared.
  SimTime configure(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> writes) {
    w(Rtc::kCrl, r(Rtc::kCrl) | Rtc::kCnf);
    for (const auto& [offset, value] : writes) w(offset, value);
    w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kCnf);
    return scheduler.now();
  }
  // Like the firmware: configure, then poll RTOFF. Returns when the write is in the core.
  SimTime configure_and_wait(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> writes) {
    const SimTime cleared = configure(writes);
    const SimTime done = edge_after(cleared) + (Rtc::kWriteCycles - 1) * kLse;
    run_to(done - 1);
    EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRtoff, 0u);
    run_to(done);
    EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRtoff, Rtc::kRtoff);
    return done;
  }
  std::uint32_t counter() { return (r(Rtc::kCnth) << 16) | r(Rtc::kCntl); }
  std::uint32_t divider() { return (r(Rtc::kDivh) << 16) | r(Rtc::kDivl); }
  const std::vector<SimTime>& seconds_seen() const { return rises[0]; }
  const std::vector<SimTime>& alarms_seen() const { return rises[1]; }

  Scheduler scheduler;
  Diagnostics diagnostics;
  Pwr pwr;
  Rcc rcc;
  Rtc rtc;
  test::FakeInterruptLines irqs;
  std::vector<SimTime> rises[2], falls[2];
  SimTime lse_origin = 0;
};

TEST_F(RtcTest, ResetValuesAndNoCountingWithoutRtcClock) {
  EXPECT_EQ(r(Rtc::kCrh), 0u);
  EXPECT_EQ(r(Rtc::kCrl), Rtc::kRtoff);  // 0x0020: RSF not yet set
  EXPECT_EQ(divider(), Rtc::kDivReset);
  EXPECT_EQ(counter(), 0u);
  EXPECT_EQ(r(Rtc::kPrll), 0u);  // PRL and ALR are write-only
  EXPECT_EQ(r(Rtc::kAlrh), 0u);
  EXPECT_EQ(rtc.prescaler_load(), Rtc::kPrlReset);
  EXPECT_EQ(rtc.alarm(), Rtc::kAlrReset);
  run_to(seconds(5));
  EXPECT_FALSE(rtc.counting());
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRsf, 0u);  // no RTCCLK, no synchronisation
  EXPECT_TRUE(seconds_seen().empty());
}

TEST_F(RtcTest, WritesNeedBackupDomainAccess) {
  w(Rtc::kCrh, Rtc::kSecie);
  w(Rtc::kCrl, Rtc::kCnf);
  EXPECT_EQ(r(Rtc::kCrh), 0u);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kCnf, 0u);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));
  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  w(Rtc::kCrh, Rtc::kSecie);
  EXPECT_EQ(r(Rtc::kCrh), Rtc::kSecie);
}

TEST_F(RtcTest, CounterAdvancesEveryPrescalerPeriodWithSecondFlagOneCycleBefore) {
  lse_origin = start_rtc_clock();
  // From power-up PRL = DIV = 0x8000: the first carry after 32768 edges.
  run_to(lse_origin + seconds(1) + kLse);
  ASSERT_EQ(seconds_seen().size(), 1u);
  EXPECT_EQ(seconds_seen()[0], lse_origin + 32'768 * kLse);
  EXPECT_EQ(counter(), 1u);

  // 1 s prescaler, as the firmware loads it: the divider restarts at the write.
  const SimTime loaded = configure_and_wait({{Rtc::kPrlh, 0}, {Rtc::kPrll, 0x7FFF}});
  EXPECT_EQ(divider(), 0x7FFFu);
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kSecf);
  const std::uint32_t start = counter();
  const SimTime flag = loaded + 0x7FFF * kLse;  // the edge that takes DIV to 0
  run_to(flag - 1);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kSecf, 0u);
  EXPECT_EQ(divider(), 1u);
  run_to(flag);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kSecf, Rtc::kSecf);
  EXPECT_EQ(divider(), 0u);
  EXPECT_EQ(counter(), start);  // moves on one RTCCLK later, with the reload
  run_to(flag + kLse);
  EXPECT_EQ(counter(), start + 1);
  EXPECT_EQ(divider(), 0x7FFFu);

  // SECF is cleared by writing 0; writing 1 leaves the other flags alone.
  w(Rtc::kCrl, Rtc::kFlags);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kSecf, Rtc::kSecf);
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kSecf);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kSecf, 0u);
}

TEST_F(RtcTest, SecondEventsStayExactlyOnTheLseOverDays) {
  lse_origin = start_rtc_clock();
  const SimTime loaded = configure_and_wait({{Rtc::kPrll, 0x7FFF}});
  const std::size_t before = seconds_seen().size();
  run_to(loaded + seconds(2 * 86'400) + seconds(1));
  const std::vector<SimTime> events(seconds_seen().begin() + static_cast<std::ptrdiff_t>(before),
                                    seconds_seen().end());
  ASSERT_EQ(events.size(), 2u * 86'400 + 1);
  for (std::size_t i = 0; i < events.size(); ++i)
    ASSERT_EQ(events[i], loaded + 0x7FFF * kLse + i * 32'768 * kLse) << "event " << i;
  EXPECT_EQ(counter(), 2u * 86'400 + 1);  // each carry one RTCCLK after its flag
  // A falling edge one RTCCLK after each pulse.
  EXPECT_EQ(falls[0].back(), events.back() + kLse);
}

TEST_F(RtcTest, ConfigurationModeWritesTakeEffectWhenTheWriteEnds) {
  lse_origin = start_rtc_clock();
  run_to(lse_origin + 100 * kLse + kLse / 3);
  // Outside configuration mode, PRL, CNT and ALR are not written.
  w(Rtc::kCntl, 0x1234);
  EXPECT_EQ(counter(), 0u);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));

  w(Rtc::kCrl, Rtc::kCnf);
  w(Rtc::kCnth, 0x0001);
  w(Rtc::kCntl, 0x2345);
  w(Rtc::kAlrh, 0x0001);
  w(Rtc::kAlrl, 0x2346);
  EXPECT_EQ(counter(), 0u);  // staged, not yet in the core
  w(Rtc::kCrl, 0);           // CNF cleared: the write starts
  const SimTime cleared = scheduler.now();
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRtoff, 0u);
  // No RTC register is written while RTOFF = 0.
  w(Rtc::kCrh, Rtc::kAlrie);
  EXPECT_EQ(r(Rtc::kCrh), 0u);

  const SimTime done = edge_after(cleared) + 2 * kLse;
  run_to(done - 1);
  EXPECT_EQ(counter(), 0u);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRtoff, 0u);
  run_to(done);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRtoff, Rtc::kRtoff);
  EXPECT_EQ(counter(), 0x0001'2345u);
  EXPECT_EQ(rtc.alarm(), 0x0001'2346u);
  EXPECT_EQ(divider(), Rtc::kPrlReset);  // a CNT write reloads the divider
  w(Rtc::kCrh, Rtc::kAlrie);
  EXPECT_EQ(r(Rtc::kCrh), Rtc::kAlrie);
}

TEST_F(RtcTest, WriteNeverEndsWithoutRtcClock) {
  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  configure({{Rtc::kCntl, 5}});
  run_to(seconds(3));
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRtoff, 0u);
  EXPECT_EQ(counter(), 0u);
  // Once the clock runs, the write completes after its cycles.
  lse_origin = start_rtc_clock();
  const SimTime done = edge_after(scheduler.now()) + 2 * kLse;
  run_to(done - 1);
  EXPECT_EQ(counter(), 0u);
  run_to(done);
  EXPECT_EQ(counter(), 5u);
}

TEST_F(RtcTest, DividerReloadsOnPrlAndCntWritesButNotOnAlarmWrites) {
  lse_origin = start_rtc_clock();
  configure_and_wait({{Rtc::kPrll, 99}});
  run_to(scheduler.now() + 40 * kLse + 1);
  EXPECT_EQ(divider(), 99u - 40);

  struct Case {
    const char* name;
    std::uint32_t offset;
    bool reloads;
  };
  for (const Case& c : {Case{"CNTL", Rtc::kCntl, true}, Case{"PRLL", Rtc::kPrll, true},
                        Case{"ALRL", Rtc::kAlrl, false}, Case{"CNTH", Rtc::kCnth, true}}) {
    SCOPED_TRACE(c.name);
    const std::uint32_t value = c.offset == Rtc::kPrll ? 99 : 0;
    const std::uint32_t before = divider();
    const SimTime done = configure_and_wait({{c.offset, value}});
    const std::uint32_t now_div = divider();
    if (c.reloads) {
      EXPECT_EQ(now_div, 99u);
    } else {
      EXPECT_NE(now_div, 99u);
      EXPECT_NE(now_div, before);  // it kept counting down
    }
    // Next flag: the edge that takes the divider from here to 0.
    const std::size_t seen = seconds_seen().size();
    run_to(done + now_div * kLse);
    ASSERT_EQ(seconds_seen().size(), seen + 1);
    EXPECT_EQ(seconds_seen().back(), done + now_div * kLse);
    run_to(scheduler.now() + 17 * kLse);  // move off the flag edge
  }
}

TEST_F(RtcTest, SecondInterruptFollowsFlagAndEnable) {
  lse_origin = start_rtc_clock();
  configure_and_wait({{Rtc::kPrll, 9}});
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kFlags);
  run_to(scheduler.now() + 9 * kLse);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kSecf, Rtc::kSecf);
  EXPECT_FALSE(irqs.high(kRtcIrq));  // SECIE clear
  w(Rtc::kCrh, Rtc::kSecie);
  EXPECT_TRUE(irqs.high(kRtcIrq));
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kSecf);
  EXPECT_FALSE(irqs.high(kRtcIrq));
  w(Rtc::kCrh, Rtc::kAlrie | Rtc::kOwie);  // other enables do not pass the second flag
  run_to(scheduler.now() + 10 * kLse);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kSecf, Rtc::kSecf);
  EXPECT_FALSE(irqs.high(kRtcIrq));
}

TEST_F(RtcTest, OverflowFlagWithTheLastSecondBeforeTheWrap) {
  lse_origin = start_rtc_clock();
  const SimTime done = configure_and_wait({{Rtc::kPrll, 9}, {Rtc::kCnth, 0xFFFF}, {Rtc::kCntl, 0xFFFE}});
  w(Rtc::kCrh, Rtc::kOwie);
  // First flag: CNT = 0xFFFFFFFE, no overflow yet.
  run_to(done + 9 * kLse);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kFlags, Rtc::kSecf);
  EXPECT_FALSE(irqs.high(kRtcIrq));
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kSecf);
  // Second flag: CNT = 0xFFFFFFFF, the carry wraps it. The alarm register
  // still holds its reset value 0xFFFFFFFF, so the alarm comes with it.
  run_to(done + 19 * kLse);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kFlags, Rtc::kSecf | Rtc::kOwf | Rtc::kAlrf);
  EXPECT_EQ(counter(), 0xFFFF'FFFFu);
  EXPECT_TRUE(irqs.high(kRtcIrq));
  run_to(done + 20 * kLse);
  EXPECT_EQ(counter(), 0u);
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kFlags);
  EXPECT_FALSE(irqs.high(kRtcIrq));
  run_to(done + 29 * kLse);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kFlags, Rtc::kSecf);  // no second overflow
}

TEST_F(RtcTest, AlarmFlagAndPulseOnTheLastCycleBeforeAlarmPlusOne) {
  lse_origin = start_rtc_clock();
  const SimTime done = configure_and_wait({{Rtc::kPrll, 9}, {Rtc::kCntl, 0}, {Rtc::kAlrh, 0}, {Rtc::kAlrl, 3}});
  w(Rtc::kCrh, Rtc::kAlrie);
  // Flags at done + 9 + 10k cycles with CNT = k; CNT = 3 at the fourth.
  const SimTime alarm_edge = done + (9 + 3 * 10) * kLse;
  run_to(alarm_edge - 1);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kAlrf, 0u);
  EXPECT_TRUE(alarms_seen().empty());
  EXPECT_FALSE(irqs.high(kRtcIrq));
  run_to(alarm_edge);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kAlrf, Rtc::kAlrf);
  EXPECT_EQ(counter(), 3u);
  EXPECT_TRUE(irqs.high(kRtcIrq));
  ASSERT_EQ(alarms_seen().size(), 1u);
  EXPECT_EQ(alarms_seen()[0], alarm_edge);
  run_to(alarm_edge + 50 * kLse);
  ASSERT_EQ(falls[1].size(), 1u);
  EXPECT_EQ(falls[1][0], alarm_edge + kLse);  // one RTCCLK wide
  EXPECT_EQ(alarms_seen().size(), 1u);        // CNT does not meet ALR again
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kAlrf);
  EXPECT_FALSE(irqs.high(kRtcIrq));
}

TEST_F(RtcTest, SystemResetClearsTheInterfaceAndRsfWhileTheCoreCountsOn) {
  lse_origin = start_rtc_clock();
  configure_and_wait({{Rtc::kPrll, 0x7FFF}, {Rtc::kCntl, 40}, {Rtc::kAlrh, 0}, {Rtc::kAlrl, 100}});
  w(Rtc::kCrh, Rtc::kSecie);
  run_to(scheduler.now() + seconds(3) + kLse / 2);
  EXPECT_EQ(r(Rtc::kCrl) & (Rtc::kRsf | Rtc::kSecf), Rtc::kRsf | Rtc::kSecf);
  const std::uint32_t count = counter();
  const std::uint32_t div = divider();

  const SimTime reset_at = scheduler.now();
  rtc.system_reset();
  EXPECT_EQ(r(Rtc::kCrh), 0u);
  EXPECT_EQ(r(Rtc::kCrl), Rtc::kRtoff);  // flags and RSF cleared
  EXPECT_FALSE(irqs.high(kRtcIrq));
  EXPECT_EQ(counter(), count);
  EXPECT_EQ(divider(), div);
  EXPECT_EQ(rtc.prescaler_load(), 0x7FFFu);
  EXPECT_EQ(rtc.alarm(), 100u);
  // RSF comes back at the next RTCCLK edge.
  run_to(edge_after(reset_at) - 1);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRsf, 0u);
  run_to(edge_after(reset_at));
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRsf, Rtc::kRsf);
  // Software clears it the same way.
  w(Rtc::kCrl, r(Rtc::kCrl) & ~Rtc::kRsf);
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRsf, 0u);
  run_to(edge_after(scheduler.now()));
  EXPECT_EQ(r(Rtc::kCrl) & Rtc::kRsf, Rtc::kRsf);
}

TEST_F(RtcTest, ConfigurationModeLeftByAResetWritesNothing) {
  lse_origin = start_rtc_clock();
  w(Rtc::kCrl, Rtc::kCnf);
  w(Rtc::kCntl, 77);
  rtc.system_reset();
  EXPECT_EQ(r(Rtc::kCrl) & (Rtc::kCnf | Rtc::kRtoff), Rtc::kRtoff);
  run_to(scheduler.now() + 10 * kLse);
  EXPECT_EQ(counter(), 0u);
}

TEST_F(RtcTest, StoppedClockFreezesTheCoreAndRestartsFromTheNextLseEdge) {
  lse_origin = start_rtc_clock();
  const SimTime done = configure_and_wait({{Rtc::kPrll, 9}});
  run_to(done + 25 * kLse + kLse / 2);  // two flags in, divider at 4
  EXPECT_EQ(counter(), 2u);
  EXPECT_EQ(divider(), 4u);
  rcc.write(Rcc::kBdcr, rcc::kLseOn | (1u << rcc::kRtcSelShift), 4);  // RTCEN off
  run_to(scheduler.now() + seconds(1));
  EXPECT_EQ(counter(), 2u);
  EXPECT_EQ(divider(), 4u);
  const std::size_t seen = seconds_seen().size();
  const SimTime restart = scheduler.now() + kLse / 3;
  run_to(restart);
  rcc.write(Rcc::kBdcr, rcc::kLseOn | (1u << rcc::kRtcSelShift) | rcc::kRtcEn, 4);
  run_to(edge_after(restart) + 3 * kLse);  // four edges: 4 -> 0
  ASSERT_EQ(seconds_seen().size(), seen + 1);
  EXPECT_EQ(seconds_seen().back(), edge_after(restart) + 3 * kLse);
}

TEST_F(RtcTest, BackupDomainResetClearsTheCore) {
  rcc.on_backup_domain_reset([this] { rtc.backup_domain_reset(); });
  lse_origin = start_rtc_clock();
  configure_and_wait({{Rtc::kPrll, 0x7FFF}, {Rtc::kCntl, 1234}, {Rtc::kAlrl, 5}});
  w(Rtc::kCrh, Rtc::kSecie);
  rcc.write(Rcc::kBdcr, rcc::kBdRst, 4);
  rcc.write(Rcc::kBdcr, 0, 4);
  EXPECT_FALSE(rtc.counting());
  EXPECT_EQ(counter(), 0u);
  EXPECT_EQ(divider(), Rtc::kDivReset);
  EXPECT_EQ(rtc.prescaler_load(), Rtc::kPrlReset);
  EXPECT_EQ(rtc.alarm(), Rtc::kAlrReset);
  run_to(scheduler.now() + seconds(3));
  EXPECT_EQ(counter(), 0u);
}

TEST_F(RtcTest, PowerUpResetsTheBackupDomainAndASystemResetDoesNot) {
  rcc.on_backup_domain_reset([this] { rtc.backup_domain_reset(); });
  lse_origin = start_rtc_clock();
  configure_and_wait({{Rtc::kPrll, 0x7FFF}, {Rtc::kCntl, 1000}});
  run_to(scheduler.now() + seconds(2) + kLse / 2);
  EXPECT_EQ(counter(), 1002u);

  rcc.system_reset(ResetCause::Pin);
  rtc.system_reset();
  pwr.reset();
  EXPECT_TRUE(rcc.lse_ready());
  EXPECT_TRUE(rtc.counting());
  run_to(scheduler.now() + seconds(1));
  EXPECT_EQ(counter(), 1003u);

  rcc.system_reset(ResetCause::PowerOn);
  EXPECT_FALSE(rcc.lse_ready());
  EXPECT_FALSE(rtc.counting());
  EXPECT_EQ(counter(), 0u);
  EXPECT_EQ(rtc.prescaler_load(), Rtc::kPrlReset);
}

}  // namespace
}  // namespace vboard
