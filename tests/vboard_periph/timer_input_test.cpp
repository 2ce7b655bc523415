// Timer inputs at register level: the ETR path (polarity, prescaler, filter)
// and external clock mode 2, external clock mode 1 on each trigger input, the
// slave-mode controller's gated, trigger and reset modes, and what a long
// input level costs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "periph/timer_input_filter.h"
#include "timer_bench.h"

namespace vboard {
namespace {

using namespace tim;
using test::A;
using test::kT72;
using test::TimerTest;

constexpr std::uint32_t kCkdShift8 = 8;
constexpr std::uint32_t smcr_ts(TriggerInput ts) { return static_cast<std::uint32_t>(ts) << kTsShift; }
constexpr std::uint32_t smcr_sms(SlaveMode m) { return static_cast<std::uint32_t>(m); }

// The filter table as the reference manual gives it: sampling clock and N.
struct FilterRow {
  unsigned etf;
  bool from_dts;  // fSAMPLING derived from fDTS (else from fCK_INT)
  unsigned divider;
  unsigned samples;
};
constexpr FilterRow kFilterTable[] = {
    {0, true, 1, 1},   {1, false, 1, 2},  {2, false, 1, 4},  {3, false, 1, 8},
    {4, true, 2, 6},   {5, true, 2, 8},   {6, true, 4, 6},   {7, true, 4, 8},
    {8, true, 8, 6},   {9, true, 8, 8},   {10, true, 16, 5}, {11, true, 16, 6},
    {12, true, 16, 8}, {13, true, 32, 5}, {14, true, 32, 6}, {15, true, 32, 8},
};

class TimerInputTest : public TimerTest {
 protected:
  // TIM2 clocked by ETRF from PA0 (external clock mode 2), counter enabled.
  void etr_clock(std::uint32_t smcr_extra, unsigned ckd = 0) {
    make(TimerId::Tim2);
    b->ports[A]->set_external(0, ExternalDrive::PullDown);
    w(kCr1, ckd << kCkdShift8);
    w(kSmcr, kEce | smcr_extra);
    w(kCr1, (ckd << kCkdShift8) | kCen);
  }
  std::uint32_t count_after(SimTime t) {
    run_to(t);
    return r(kCnt);
  }
};

// Each filter setting at the edges of its threshold. A pulse starting on a
// sample instant is first seen one sampling period later, so it needs N
// periods; one starting a quantum before a sample instant needs N - 1 periods
// and a quantum.
TEST_P(TimerInputTest, FilterAcceptsAPulseExactlyAtTheEdgesOfEachThreshold) {
  for (unsigned ckd = 0; ckd <= 2; ++ckd) {
    for (const FilterRow& row : kFilterTable) {
      SCOPED_TRACE("CKD " + std::to_string(ckd) + ", ETF " + std::to_string(row.etf));
      etr_clock(row.etf << kEtfShift, ckd);
      const SimDuration ts = row.divider * (row.from_dts ? (1u << ckd) : 1u) * kT72;
      const SimDuration n = row.samples;
      struct Pulse {
        SimDuration before_sample;  // start this long before a sample instant
        SimDuration length;
        bool counts;
      };
      const Pulse pulses[] = {
          {0, n * ts, true},
          {0, n * ts - 1, false},
          {1, (n - 1) * ts + 1, true},
          {1, (n - 1) * ts, false},
      };
      std::uint32_t expected = 0;
      SimTime grid = 1000 * ts;
      for (const Pulse& p : pulses) {
        if (p.length == 0) continue;  // N = 1: no pulse at all
        pulse(A, 0, grid - p.before_sample, p.length);
        expected += p.counts ? 1 : 0;
        EXPECT_EQ(count_after(grid + 2 * n * ts + 4 * kT72), expected)
            << "pulse of " << p.length << " quanta, " << p.before_sample << " before a sample";
        grid += 100 * ts;
      }
    }
  }
}

// The strongest filter with tDTS = 4 clocks: 562.5 kHz sampling, 8 samples.
// The counter steps two timer clocks after the eighth sample.
TEST_P(TimerInputTest, StrongestFilterNeedsFourteenMicrosecondsAndTheCounterStepsAResynchronisationLater) {
  etr_clock(15u << kEtfShift, 2);
  const SimDuration ts = 128 * kT72;  // 1.778 us
  const SimTime g = 500 * ts;
  drive(A, 0, true, g);
  EXPECT_EQ(count_after(g + 8 * ts + 2 * kT72 - 1), 0u);
  EXPECT_EQ(count_after(g + 8 * ts + 2 * kT72), 1u);
  EXPECT_EQ(to_nanoseconds(8 * ts), 14'222u);  // 14.2 us
  drive(A, 0, false, g + seconds(1));
  // Whatever the phase, 12.4 us never pass and 14.3 us always do.
  SimTime t = g + seconds(2);
  std::uint32_t expected = 1;
  for (SimDuration phase = 0; phase < ts; phase += ts / 37 + 1) {
    pulse(A, 0, t + phase, nanoseconds(12'400));
    EXPECT_EQ(count_after(t + 100 * ts), expected) << "12.4 us, phase " << phase;
    pulse(A, 0, t + 200 * ts + phase, nanoseconds(14'300));
    EXPECT_EQ(count_after(t + 300 * ts), ++expected) << "14.3 us, phase " << phase;
    t += 400 * ts;
  }
}

// A dip too short to be sampled does not restart the filter's run; one that a
// sample sees does.
TEST_P(TimerInputTest, OnlyASampledDipRestartsTheFilter) {
  etr_clock(15u << kEtfShift, 2);
  const SimDuration ts = 128 * kT72;
  const SimTime g = 500 * ts;
  drive(A, 0, true, g);
  drive(A, 0, false, g + 3 * ts + 10);  // between two samples
  drive(A, 0, true, g + 4 * ts - 10);
  EXPECT_EQ(count_after(g + 8 * ts + 2 * kT72), 1u);  // on time
  drive(A, 0, false, g + 100 * ts);
  const SimTime h = g + 200 * ts;
  drive(A, 0, true, h);
  drive(A, 0, false, h + 3 * ts - 10);  // the sample at h + 3 ts sees the dip
  drive(A, 0, true, h + 3 * ts + 10);
  EXPECT_EQ(count_after(h + 11 * ts + 2 * kT72 - 1), 1u);
  EXPECT_EQ(count_after(h + 11 * ts + 2 * kT72), 2u);  // eight samples from h + 4 ts
}

TEST(TimerInputFilter, AnUnchangedSettingKeepsARunAndANewOneRestartsIt) {
  InputFilter f;
  f.reset(false);
  f.configure(0, 10, 4, 0);
  f.input(true, 5);
  EXPECT_EQ(f.pending(), 40u);  // samples at 10, 20, 30, 40
  f.configure(0, 10, 4, 25);
  EXPECT_EQ(f.pending(), 40u);
  f.configure(0, 10, 2, 25);
  EXPECT_EQ(f.pending(), 40u);  // samples at 30, 40
  f.configure(0, 0, 2, 26);      // clock stopped: no samples
  EXPECT_EQ(f.pending(), kNever);
  EXPECT_FALSE(f.settle(1000));
  f.configure(0, 10, 2, 100);
  EXPECT_TRUE(f.settle(120));
  EXPECT_TRUE(f.output());
}

// The filter against a sampler that takes every sample: random edge trains
// (many on sample instants) give the same output changes at the same times.
TEST(TimerInputFilter, MatchesSampleBySampleFiltering) {
  std::mt19937 random(1812);
  constexpr SimDuration kPeriod = 10;
  for (unsigned trial = 0; trial < 200; ++trial) {
    const unsigned n = 1 + trial % 8;
    std::vector<SimTime> edges;  // the input toggles at each, starting low
    SimTime t = 0;
    for (unsigned i = 0; i < 300; ++i) {
      t += std::uniform_int_distribution<SimDuration>(1, 3 * n * kPeriod)(random);
      edges.push_back(t);
    }
    const SimTime end = t + 2 * n * kPeriod;

    std::vector<SimTime> expected;
    bool out = false;
    unsigned run = 0;
    std::size_t next = 0;
    bool level = false;
    for (SimTime s = 0; s <= end; s += kPeriod) {
      while (next < edges.size() && edges[next] < s) {  // a sample sees the level just before it
        level = !level;
        ++next;
      }
      if (level == out) {
        run = 0;
      } else if (++run == n) {
        out = level;
        run = 0;
        expected.push_back(s);
      }
    }

    InputFilter f;
    f.reset(false);
    f.configure(0, kPeriod, n, 0);
    std::vector<SimTime> got;
    auto settle_until = [&](SimTime until) {
      while (f.pending() <= until) {
        got.push_back(f.pending());
        f.settle(until);
      }
    };
    bool in = false;
    for (SimTime e : edges) {
      settle_until(e);
      in = !in;
      f.input(in, e);
    }
    settle_until(end);
    ASSERT_EQ(got, expected) << "trial " << trial << ", N " << n;
  }
}

// ETP inverts the input: with it a press (a falling edge) counts and a release does not.
TEST_P(TimerInputTest, PolarityMakesTheFallingEdgeCount) {
  make(TimerId::Tim2);
  b->ports[A]->set_external(0, ExternalDrive::PullUp);
  w(kSmcr, kEce | kEtp);
  w(kCr1, kCen);
  const SimTime press = microseconds(100);
  run_to(press);
  b->ports[A]->set_external(0, ExternalDrive::StrongLow);
  EXPECT_EQ(count_after(press + 5 * kT72), 1u);
  run_to(press + milliseconds(1));
  b->ports[A]->set_external(0, ExternalDrive::PullUp);
  EXPECT_EQ(count_after(press + milliseconds(2)), 1u);
}

TEST_P(TimerInputTest, EtrPrescalerDividesTheRisingEdges) {
  const unsigned divisors[] = {1, 2, 4, 8};
  for (unsigned etps = 0; etps < 4; ++etps) {
    SCOPED_TRACE(divisors[etps]);
    etr_clock(etps << kEtpsShift);
    for (unsigned i = 0; i < 16; ++i) pulse(A, 0, microseconds(10 + 2 * i), microseconds(1));
    EXPECT_EQ(count_after(microseconds(100)), 16u / divisors[etps]);
  }
}

// The prescaler and counter move only with CEN; PSC divides the external clock too.
TEST_P(TimerInputTest, ExternalClockCountsOnlyWhileTheCounterIsEnabled) {
  make(TimerId::Tim2);
  b->ports[A]->set_external(0, ExternalDrive::PullDown);
  w(kSmcr, kEce);
  SimTime t = microseconds(10);
  auto pulses = [&](unsigned n) {
    for (unsigned i = 0; i < n; ++i, t += microseconds(2)) pulse(A, 0, t, microseconds(1));
    return count_after(t);
  };
  EXPECT_EQ(pulses(5), 0u);
  w(kCr1, kCen);
  EXPECT_EQ(pulses(5), 5u);
  EXPECT_FALSE(b->timer->read_depends_on_time(kCnt));  // counts change only at events
  w(kCr1, 0);
  EXPECT_EQ(pulses(3), 5u);
  w(kPsc, 2);
  w(kEgr, kUpdate);
  w(kCr1, kCen);
  EXPECT_EQ(pulses(8), 2u);
  EXPECT_EQ(pulses(1), 3u);
}

// press_tally's set-up: centre-aligned to 50, counted by falling ETR edges
// through the strongest filter. After n presses the count is n mod 100 up to
// 50 and 100 - n mod 100 beyond; the turning points set UIF.
TEST_P(TimerInputTest, KeyPressesCountATriangleCentreAligned) {
  make(TimerId::Tim2);
  b->ports[A]->set_external(0, ExternalDrive::PullUp);
  w(kCr1, (1u << kCmsShift) | (2u << kCkdShift8));
  w(kArr, 50);
  w(kEgr, kUpdate);
  w(kSr, 0);
  w(kSmcr, kEce | kEtp | (15u << kEtfShift));
  w(kCr1, (1u << kCmsShift) | (2u << kCkdShift8) | kCen);
  for (unsigned n = 1; n <= 201; ++n) {
    const SimTime t = milliseconds(10) * n;
    run_to(t);
    b->ports[A]->set_external(0, ExternalDrive::StrongLow);
    run_to(t + milliseconds(5));
    b->ports[A]->set_external(0, ExternalDrive::PullUp);
    const unsigned m = n % 100;
    ASSERT_EQ(r(kCnt), m <= 50 ? m : 100 - m) << "press " << n;
    ASSERT_EQ((r(kSr) & kUpdate) != 0, m == 50 || m == 0) << "press " << n;
    ASSERT_EQ((r(kCr1) & kDir) != 0, m >= 50) << "press " << n;
    w(kSr, 0);
  }
}

// A level held for ten minutes costs the same few events as a short one.
TEST_P(TimerInputTest, ALongHoldCostsNoEvents) {
  etr_clock(15u << kEtfShift, 2);
  drive(A, 0, true, milliseconds(1));
  const SimTime end = seconds(600);
  unsigned events = 0;
  while (b->scheduler.next_due() <= end) {
    b->scheduler.run_until(b->scheduler.next_due());
    ++events;
  }
  EXPECT_LE(events, 4u);
  run_to(end);
  drive(A, 0, false, end);
  EXPECT_EQ(count_after(end + milliseconds(1)), 1u);  // the rising edge counted once, the falling one not

  // Without an external clock or slave mode the input stage costs no event at all.
  make(TimerId::Tim2);
  w(kSmcr, 15u << kEtfShift);
  drive(A, 0, true, milliseconds(1));
  EXPECT_EQ(b->scheduler.next_due(), kNever);
  w(kSmcr, kEce | (15u << kEtfShift));  // put to use while the pin is high: settled, no edge
  w(kCr1, kCen);
  EXPECT_EQ(count_after(milliseconds(2)), 0u);
  drive(A, 0, false, milliseconds(3));
  pulse(A, 0, milliseconds(4), microseconds(20));
  EXPECT_EQ(count_after(milliseconds(5)), 1u);
}

// External clock mode 1: each active edge of TRGI is one count and one TIF.
TEST_P(TimerInputTest, ExternalClockMode1CountsTheSelectedTriggerInput) {
  struct Case {
    const char* name;
    std::uint32_t smcr, ccer;
    std::uint8_t pin;
    std::uint32_t at_rise, at_fall;  // counts after each edge of one pulse
  };
  const std::uint32_t ext1 = smcr_sms(SlaveMode::ExternalClock1);
  const Case cases[] = {
      {"ETRF", ext1 | smcr_ts(TriggerInput::Etrf), 0, 0, 1, 1},
      {"ETRF inverted", ext1 | smcr_ts(TriggerInput::Etrf) | kEtp, 0, 0, 0, 1},
      {"TI1FP1", ext1 | smcr_ts(TriggerInput::Ti1fp1), 0, 0, 1, 1},
      {"TI1FP1 falling", ext1 | smcr_ts(TriggerInput::Ti1fp1), 1u << kCcP, 0, 0, 1},
      {"TI2FP2 on PA1", ext1 | smcr_ts(TriggerInput::Ti2fp2), 0, 1, 1, 1},
      {"TI1F_ED", ext1 | smcr_ts(TriggerInput::Ti1fEd), 0, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(TimerId::Tim2);
    b->ports[A]->set_external(0, ExternalDrive::PullDown);
    b->ports[A]->set_external(1, ExternalDrive::PullDown);
    w(kSmcr, c.smcr);
    w(kCcer, c.ccer);
    run_to(microseconds(1));  // an edge that a polarity change made has passed
    w(kCr1, kCen);
    w(kSr, 0);
    drive(A, c.pin, true, microseconds(10));
    EXPECT_EQ(count_after(microseconds(15)), c.at_rise);
    EXPECT_EQ((r(kSr) & kTrigger) != 0, c.at_rise != 0);
    drive(A, c.pin, false, microseconds(20));
    EXPECT_EQ(count_after(microseconds(25)), c.at_fall);
    EXPECT_TRUE(b->diagnostics.reports().empty());
  }
}

// TI1's filter field IC1F exists only while CH1 is an input (CC1S = 01):
// 6 is fDTS/4 with N = 6, so a pulse needs 24 clocks. In output mode the same
// bits are OC1M and TI1 goes unfiltered.
TEST_P(TimerInputTest, Ti1FilterAppliesWhileTheChannelIsAnInput) {
  struct Case {
    std::uint32_t ccmr1;
    SimDuration pulse;  // timer clocks
    std::uint32_t counts;
  };
  const Case cases[] = {{0x0061, 20, 0}, {0x0061, 30, 1}, {0x0060, 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ccmr1) + ", " + std::to_string(c.pulse) + " clocks");
    make(TimerId::Tim2);
    b->ports[A]->set_external(0, ExternalDrive::PullDown);
    w(kCcmr1, c.ccmr1);
    w(kSmcr, smcr_sms(SlaveMode::ExternalClock1) | smcr_ts(TriggerInput::Ti1fp1));
    w(kCr1, kCen);
    pulse(A, 0, 1000 * kT72, c.pulse * kT72);
    EXPECT_EQ(count_after(2000 * kT72), c.counts);
  }
}

// Slave modes on the internal clock, TRGI = TI1FP1 from PA0 (no filter:
// sampled at fDTS, so seen at the next clock and passed on two clocks later).
TEST_P(TimerInputTest, GatedModeCountsWhileTriggerInputIsHigh) {
  make(TimerId::Tim2);
  b->ports[A]->set_external(0, ExternalDrive::PullDown);
  w(kSmcr, smcr_sms(SlaveMode::Gated) | smcr_ts(TriggerInput::Ti1fp1));
  w(kCr1, kCen);
  EXPECT_EQ(count_after(1000 * kT72), 0u);
  drive(A, 0, true, 2000 * kT72);
  EXPECT_EQ(count_after(2000 * kT72 + 3 * kT72 + 10 * kT72), 10u);
  drive(A, 0, false, 2700 * kT72);
  EXPECT_EQ(count_after(5000 * kT72), 700u);
  EXPECT_EQ(r(kSr) & kTrigger, kTrigger);  // set at both edges
  pulse(A, 0, 6000 * kT72, 300 * kT72);
  EXPECT_EQ(count_after(8000 * kT72), 1000u);
}

TEST_P(TimerInputTest, TriggerModeStartsTheCounter) {
  make(TimerId::Tim2);
  b->ports[A]->set_external(0, ExternalDrive::PullDown);
  w(kDier, kTrigger);
  w(kSmcr, smcr_sms(SlaveMode::Trigger) | smcr_ts(TriggerInput::Ti1fp1));
  drive(A, 0, true, 1000 * kT72);
  EXPECT_EQ(count_after(1003 * kT72 - 1), 0u);
  EXPECT_EQ(r(kCr1) & kCen, 0u);
  EXPECT_EQ(count_after(1003 * kT72 + 100 * kT72), 100u);
  EXPECT_EQ(r(kCr1) & kCen, kCen);
  EXPECT_EQ(r(kSr), kTrigger);
  EXPECT_TRUE(b->irqs.high(irq_of("TIM2", "global")));
}

TEST_P(TimerInputTest, ResetModeRestartsTheCounterWithAnUpdate) {
  for (const bool urs : {false, true}) {
    SCOPED_TRACE(urs ? "URS" : "no URS");
    make(TimerId::Tim2);
    b->ports[A]->set_external(0, ExternalDrive::PullDown);
    w(kSmcr, smcr_sms(SlaveMode::Reset) | smcr_ts(TriggerInput::Ti1fp1));
    w(kCr1, kCen | (urs ? kUrs : 0));
    drive(A, 0, true, 1000 * kT72);
    EXPECT_EQ(count_after(1003 * kT72 - 1), 1002u);
    EXPECT_EQ(count_after(1003 * kT72 + 10 * kT72), 10u);
    EXPECT_EQ((r(kSr) & kUpdate) != 0, !urs);
    EXPECT_EQ(r(kSr) & kTrigger, kTrigger);
  }
}

INSTANTIATE_TEST_SUITE_P(Deferral, TimerInputTest, ::testing::Bool(), test::deferral_name);

}  // namespace
}  // namespace vboard
