// Timer model at register level: counting up, down and centre-aligned and
// update events in exact virtual time, one-pulse mode, compare matches,
// output-compare modes, PWM, the output stage and its pins, break, and what is
// reported as unmodelled. Inputs and slave modes: timer_input_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "timer_bench.h"

namespace vboard {
namespace {

using namespace tim;
using test::TimerTest;
using test::kT72;
using test::A;
using test::B;
using test::D;
using test::oc_mode;

TEST_P(TimerTest, ResetValuesAndImplementedBitsDifferByTimerKind) {
  make(TimerId::Tim2);
  EXPECT_EQ(r(kArr), 0xFFFFu);
  w(kRcr, 5);
  w(kBdtr, kMoe);
  w(kCcer, 0xFFFF);
  EXPECT_EQ(r(kRcr), 0u);
  EXPECT_EQ(r(kBdtr), 0u);
  EXPECT_EQ(r(kCcer), 0x3333u);  // no complementary outputs
  EXPECT_TRUE(b->diagnostics.any(Diagnostics::Kind::Unmodelled));  // the reserved writes were reported

  make(TimerId::Tim1);
  w(kRcr, 0x1FF);
  w(kCcer, 0xFFFF);
  EXPECT_EQ(r(kRcr), 0xFFu);
  EXPECT_EQ(r(kCcer), 0x3FFFu);
  EXPECT_EQ(r(kEgr), 0u);  // write-only
}

// Outside a DMA burst DMAR is the register DCR DBA points at; pointing at
// DMAR itself it reads 0 and ignores writes.
TEST_P(TimerTest, DmarReachesTheRegisterDcrPointsAt) {
  make(TimerId::Tim3);
  w(kDcr, kCcr2 / 4);
  w(kDmar, 0x12345);
  EXPECT_EQ(r(kCcr2), 0x2345u) << "CCR2's 16 bits";
  EXPECT_EQ(r(kDmar), 0x2345u);
  b->timer->write(kDmar + 1, 0x77, 1);
  EXPECT_EQ(r(kCcr2), 0x7745u) << "a byte write reaches its own byte of the target";
  w(kDcr, kDmar / 4);
  w(kDmar, 5);
  EXPECT_EQ(r(kDmar), 0u);
  EXPECT_EQ(r(kCcr2), 0x7745u);
  EXPECT_FALSE(b->diagnostics.any(Diagnostics::Kind::Unmodelled));
}

TEST_P(TimerTest, StatusBitsClearOnWritingZeroAndIgnoreWritingOne) {
  make(TimerId::Tim1);
  w(kEgr, kUpdate | kCc1 | (kCc1 << 1) | kTrigger);
  ASSERT_EQ(r(kSr), kUpdate | kCc1 | (kCc1 << 1) | kTrigger);
  w(kSr, ~kCc1 & 0xFFFF);  // the HAL's flag clear: complement of CC1
  EXPECT_EQ(r(kSr), kUpdate | (kCc1 << 1) | kTrigger);
  w(kSr, 0xFFFF);
  EXPECT_EQ(r(kSr), kUpdate | (kCc1 << 1) | kTrigger);
  b->timer->write(kSr, 0xFE, 1);  // a byte write clears in its own byte only
  EXPECT_EQ(r(kSr), (kCc1 << 1) | kTrigger);
}

TEST_P(TimerTest, UpdateGenerationLoadsPrescalerAndRestartsCounter) {
  make(TimerId::Tim2);
  w(kPsc, 3);
  w(kCnt, 500);
  w(kCr1, kCen);
  // PSC is buffered: until an update the counter counts every timer clock.
  run_to(10 * kT72);
  EXPECT_EQ(r(kCnt), 510u);
  EXPECT_EQ(r(kSr) & kUpdate, 0u);
  w(kEgr, kUpdate);
  EXPECT_EQ(r(kCnt), 0u);
  EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
  run_to(10 * kT72 + 4 * 7 * kT72 - 1);
  EXPECT_EQ(r(kCnt), 6u);
  run_to(10 * kT72 + 4 * 7 * kT72);
  EXPECT_EQ(r(kCnt), 7u);
}

TEST_P(TimerTest, UpdateEveryArrPlusOneCountsOfThePrescaledClock) {
  for (TimerId id : {TimerId::Tim1, TimerId::Tim2, TimerId::Tim3, TimerId::Tim4}) {
    SCOPED_TRACE(std::string(timer_config(id).name));
    Timer& t = make(id);
    const int irq = irq_of(t.name(), t.config().advanced ? "update" : "global");
    time_base(7199, 19999);
    w(kDier, kUpdate);
    const SimTime start = milliseconds(3);
    run_to(start);
    w(kCr1, kCen);
    run_to(start + seconds(1));
    EXPECT_EQ(r(kCnt), 10000u);
    run_to(start + seconds(2) - 1);
    EXPECT_EQ(r(kSr) & kUpdate, 0u);
    EXPECT_FALSE(b->irqs.high(irq));
    run_to(start + seconds(2));
    EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
    EXPECT_TRUE(b->irqs.high(irq));
    EXPECT_EQ(r(kCnt), 0u);
    w(kSr, ~kUpdate);
    EXPECT_FALSE(b->irqs.high(irq));
    run_to(start + seconds(4) - 1);
    EXPECT_EQ(r(kSr) & kUpdate, 0u);
    run_to(start + seconds(4));
    EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
    EXPECT_EQ(b->irqs.raised[irq], 2);
  }
}

struct UpdateControlCase {
  const char* name;
  std::uint32_t cr1;      // URS / UDIS
  bool ug_sets_uif;
  bool ug_loads_psc;
  bool overflow_sets_uif;
};

TEST_P(TimerTest, UpdateRequestSourceAndUpdateDisable) {
  const UpdateControlCase cases[] = {
      {"plain", 0, true, true, true},
      {"URS", kUrs, false, true, true},
      {"UDIS", kUdis, false, false, false},
  };
  for (const UpdateControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    make(TimerId::Tim2);
    w(kArr, 99);
    w(kPsc, 1);
    w(kCr1, c.cr1);
    w(kCnt, 40);
    w(kEgr, kUpdate);
    EXPECT_EQ(r(kCnt), 0u);  // UG restarts the counter even with UDIS
    EXPECT_EQ((r(kSr) & kUpdate) != 0, c.ug_sets_uif);
    w(kSr, 0);
    w(kCr1, c.cr1 | kCen);
    run_to(20 * kT72);
    EXPECT_EQ(r(kCnt), c.ug_loads_psc ? 10u : 20u);
    const SimDuration to_wrap = c.ug_loads_psc ? 2 * 90 * kT72 : 80 * kT72;
    run_to(20 * kT72 + to_wrap - 1);
    EXPECT_EQ(r(kCnt), 99u);
    EXPECT_EQ(r(kSr) & kUpdate, 0u);
    run_to(20 * kT72 + to_wrap);
    EXPECT_EQ(r(kCnt), 0u);
    EXPECT_EQ((r(kSr) & kUpdate) != 0, c.overflow_sets_uif);
  }
}

TEST_P(TimerTest, RepetitionCounterSpacesUpdateEventsOnTim1) {
  make(TimerId::Tim1);
  w(kRcr, 2);
  time_base(0, 99);  // UG loads RCR into the repetition counter
  w(kCr1, kCen);
  for (unsigned overflow = 1; overflow <= 6; ++overflow) {
    run_to(overflow * 100 * kT72);
    const bool expected = overflow % 3 == 0;
    EXPECT_EQ((r(kSr) & kUpdate) != 0, expected) << "overflow " << overflow;
    w(kSr, 0);
  }
}

TEST_P(TimerTest, AutoReloadBufferedOnlyWithArpe) {
  make(TimerId::Tim2);
  time_base(0, 99);
  w(kCr1, kCen);
  run_to(50 * kT72);
  w(kArr, 59);  // unbuffered: this period already ends after 59
  run_to(60 * kT72);
  EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
  w(kSr, 0);
  w(kCr1, kCen | kArpe);
  run_to(90 * kT72);
  w(kArr, 9);  // buffered: the period running now still ends after 59
  run_to(120 * kT72 - 1);
  EXPECT_EQ(r(kCnt), 59u);
  run_to(120 * kT72);
  EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
  run_to(130 * kT72);
  EXPECT_EQ(r(kCnt), 0u);  // next period is 10 counts
}

TEST_P(TimerTest, CompareMatchWhenTheCounterReachesCcr) {
  make(TimerId::Tim1);
  time_base(7199, 19999);
  w(kCcr1, 4999);
  w(kDier, kUpdate | kCc1);
  w(kCr1, kCen);
  const SimTime match = milliseconds(499) + microseconds(900);
  run_to(match - 1);
  EXPECT_EQ(r(kSr), 0u);
  EXPECT_FALSE(b->irqs.high(27));
  run_to(match);
  EXPECT_EQ(r(kSr), kCc1);
  EXPECT_TRUE(b->irqs.high(27));
  EXPECT_FALSE(b->irqs.high(25));
  w(kSr, ~kCc1);
  // Channels 2-4 compare at 0 and so match at every wrap.
  const std::uint32_t at_wrap = kUpdate | (kCcAll & ~kCc1);
  run_to(seconds(2) - 1);
  EXPECT_EQ(r(kSr), 0u);
  run_to(seconds(2));
  EXPECT_EQ(r(kSr), at_wrap);
  run_to(seconds(2) + match - 1);
  EXPECT_EQ(r(kSr), at_wrap);
  run_to(seconds(2) + match);
  EXPECT_EQ(r(kSr), at_wrap | kCc1);
  // A compare value above ARR is never reached.
  w(kSr, 0);
  w(kCcr1, 20000);
  run_to(seconds(6));
  EXPECT_EQ(r(kSr), at_wrap);
}

TEST_P(TimerTest, OutputCompareModesOnMatch) {
  struct Case {
    OcMode mode;
    bool before;  // reference before the first match (forced beforehand)
    bool after_first, after_second;
  };
  const Case cases[] = {
      {OcMode::Frozen, true, true, true},           {OcMode::ActiveOnMatch, false, true, true},
      {OcMode::InactiveOnMatch, true, false, false}, {OcMode::Toggle, false, true, false},
      {OcMode::ForceInactive, false, false, false}, {OcMode::ForceActive, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    make(TimerId::Tim3);
    time_base(0, 99);
    w(kCcr2, 30);
    w(kCcmr1, oc_mode(1, c.before ? OcMode::ForceActive : OcMode::ForceInactive));
    ASSERT_EQ(b->timer->reference(1), c.before);
    w(kCcmr1, oc_mode(1, c.mode));
    w(kCr1, kCen);
    run_to(30 * kT72 - 1);
    EXPECT_EQ(b->timer->reference(1), c.before);
    run_to(30 * kT72);
    EXPECT_EQ(b->timer->reference(1), c.after_first);
    run_to(130 * kT72);
    EXPECT_EQ(b->timer->reference(1), c.after_second);
  }
}

TEST_P(TimerTest, ToggleOnTim1Ch3nReachesPb15OnlyInAlternateFunctionMode) {
  make(TimerId::Tim1, nullptr, /*observed=*/true);
  time_base(7199, 19999);
  w(kCcr3, 4999);
  w(kCcmr2, oc_mode(0, OcMode::Toggle));
  w(kCcer, 1u << (8 + kCcNE));
  w(kBdtr, kMoe);
  gp_output(B, 15);  // as a general-purpose output the pin follows ODR
  w(kCr1, kCen);
  const SimTime match = milliseconds(499) + microseconds(900);
  run_to(match);
  EXPECT_TRUE(b->timer->output(TimerSignal::Ch3N).high);
  EXPECT_EQ(level(B, 15), PinLevel::Low);
  af_output(B, 15);
  EXPECT_EQ(level(B, 15), PinLevel::High);
  EXPECT_EQ(level(A, 10), PinLevel::Floating);  // CH3 itself is not enabled
  run_to(seconds(2) + match);
  EXPECT_EQ(level(B, 15), PinLevel::Low);
  const auto changes = b->pins.of(PinId{B, 15});
  ASSERT_EQ(changes.size(), 3u);  // Low (GP output), High (AF), Low at the second match
  EXPECT_EQ(changes[2].time, seconds(2) + match);
}

// High time of each PWM period of TIM4 CH3 on PB8, from the recorded edges.
TEST_P(TimerTest, PwmMode1DutyAtTheEdgesOfTheCompareRange) {
  struct Case {
    std::uint32_t ccr;
    SimDuration high;  // per period of 100 counts
  };
  const Case cases[] = {{0, 0}, {1, 1 * kT72}, {40, 40 * kT72}, {99, 99 * kT72}, {100, 100 * kT72}, {0xFFFF, 100 * kT72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccr);
    make(TimerId::Tim4, nullptr, /*observed=*/true);
    af_output(B, 8);
    time_base(0, 99);
    w(kCcmr2, oc_mode(0, OcMode::Pwm1, true));
    w(kCcr3, c.ccr);
    w(kEgr, kUpdate);
    w(kCcer, 1u << (8 + kCcE));
    w(kCr1, kCen);
    const SimTime start = b->scheduler.now();
    run_to(start + 3 * 100 * kT72 - 1);
    // Integrate the high time over the three periods.
    SimDuration high = 0;
    SimTime since = start;
    PinLevel last = level(B, 8);
    for (const auto& e : b->pins.of(PinId{B, 8})) {
      if (e.time < start) {
        last = e.level;
        continue;
      }
      if (last == PinLevel::High) high += e.time - since;
      since = e.time;
      last = e.level;
    }
    if (last == PinLevel::High) high += start + 300 * kT72 - since;
    EXPECT_EQ(high, 3 * c.high);
    const std::size_t edges = b->pins.of(PinId{B, 8}).size();
    if (c.ccr == 0 || c.ccr >= 100) {
      EXPECT_LE(edges, 1u);  // constant level, no edges while running
    }
  }
}

TEST_P(TimerTest, PwmCostsAnEventPerEdgeNotPerCount) {
  make(TimerId::Tim4, nullptr, /*observed=*/true);
  af_output(B, 8);
  af_output(B, 9);
  time_base(0, 49999);  // the dimmer's 1.44 kHz
  w(kCcmr2, oc_mode(0, OcMode::Pwm1, true) | oc_mode(1, OcMode::Pwm1, true));
  w(kCcr3, 3999);
  w(kCcr4, 40000);
  w(kCcer, (1u << (8 + kCcE)) | (1u << (12 + kCcE)));
  w(kCr1, kCen);
  const SimTime end = b->scheduler.now() + 10 * 50000 * kT72;
  unsigned events = 0;
  while (b->scheduler.next_due() <= end) {
    b->scheduler.run_until(b->scheduler.next_due());
    ++events;
  }
  // Per period: the update and one match per channel.
  EXPECT_LE(events, 10u * 3u + 1u);
  EXPECT_GE(b->pins.of(PinId{B, 8}).size(), 20u);
}

TEST_P(TimerTest, PwmMode2IsTheInverseOfMode1) {
  make(TimerId::Tim4);
  time_base(0, 99);
  w(kCcmr2, oc_mode(1, OcMode::Pwm2));
  w(kCcr4, 25);
  w(kCr1, kCen);
  run_to(24 * kT72);
  EXPECT_FALSE(b->timer->reference(3));
  run_to(25 * kT72);
  EXPECT_TRUE(b->timer->reference(3));
  run_to(100 * kT72);
  EXPECT_FALSE(b->timer->reference(3));
}

TEST_P(TimerTest, ComparePreloadTakesEffectAtTheUpdate) {
  make(TimerId::Tim4);
  time_base(0, 99);
  w(kCcmr2, oc_mode(0, OcMode::Pwm1, true));
  w(kCcr3, 10);
  w(kEgr, kUpdate);
  w(kCr1, kCen);
  run_to(5 * kT72);
  w(kCcr3, 50);
  EXPECT_EQ(r(kCcr3), 50u);  // reads the preload value
  run_to(10 * kT72);
  EXPECT_FALSE(b->timer->reference(2));  // fell at the old value
  run_to(149 * kT72);
  EXPECT_TRUE(b->timer->reference(2));
  run_to(150 * kT72);
  EXPECT_FALSE(b->timer->reference(2));  // new value from the second period on
  // Without preload a write counts at once.
  w(kCcmr2, oc_mode(0, OcMode::Pwm1, false));
  run_to(205 * kT72);  // count 5
  w(kCcr3, 3);
  EXPECT_FALSE(b->timer->reference(2));
  w(kCcr3, 90);
  EXPECT_TRUE(b->timer->reference(2));
}

struct StageCase {
  const char* name;
  bool moe, ossr, ossi, e, ne, p, np, ois, oisn, ref;
  AltOutput oc, ocn;
};

TEST_P(TimerTest, OutputStageTruthTableOnTim1) {
  constexpr AltOutput off{false, false}, lo{true, false}, hi{true, true};
  const StageCase cases[] = {
      //  name                       moe ossr ossi e  ne  p  np  ois oisn ref   oc   ocn
      {"main only",                  1, 0, 0, 1, 0, 0, 0, 0, 0, 1, hi, off},
      {"main only, inverted",        1, 0, 0, 1, 0, 1, 0, 0, 0, 1, lo, off},
      {"complementary only",         1, 0, 0, 0, 1, 0, 0, 0, 0, 1, off, hi},
      {"complementary only, inv.",   1, 0, 0, 0, 1, 0, 1, 0, 0, 1, off, lo},
      {"pair, ref high",             1, 0, 0, 1, 1, 0, 0, 0, 0, 1, hi, lo},
      {"pair, ref low",              1, 0, 0, 1, 1, 0, 0, 0, 0, 0, lo, hi},
      {"pair, both inverted",        1, 0, 0, 1, 1, 1, 1, 0, 0, 1, lo, hi},
      {"OSSR drives the idle main",  1, 1, 0, 0, 1, 1, 0, 0, 0, 1, hi, hi},
      {"OSSR drives idle compl.",    1, 1, 0, 1, 0, 0, 0, 0, 0, 0, lo, lo},
      {"MOE on, nothing enabled",    1, 1, 1, 0, 0, 0, 0, 1, 1, 1, off, off},
      {"MOE off, OSSI off",          0, 0, 0, 1, 1, 0, 0, 1, 1, 1, off, off},
      {"MOE off, OSSI: idle levels", 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, hi, lo},
      {"MOE off, OSSI, one enabled", 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, lo, hi},
      {"MOE off, OSSI, none",        0, 0, 1, 0, 0, 0, 0, 1, 1, 1, off, off},
  };
  make(TimerId::Tim1);
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    w(kCcmr1, oc_mode(0, c.ref ? OcMode::ForceActive : OcMode::ForceInactive));
    w(kCr2, (c.ois ? 1u << kOisShift : 0) | (c.oisn ? 2u << kOisShift : 0));
    w(kCcer, (c.e ? 1u << kCcE : 0) | (c.p ? 1u << kCcP : 0) | (c.ne ? 1u << kCcNE : 0) | (c.np ? 1u << kCcNP : 0));
    w(kBdtr, (c.moe ? kMoe : 0) | (c.ossr ? kOssr : 0) | (c.ossi ? kOssi : 0));
    EXPECT_EQ(b->timer->output(TimerSignal::Ch1), c.oc);
    EXPECT_EQ(b->timer->output(TimerSignal::Ch1N), c.ocn);
  }
}

TEST_P(TimerTest, GeneralPurposeOutputIsReferenceXorPolarity) {
  make(TimerId::Tim2);
  af_output(A, 1);
  w(kCcmr1, oc_mode(1, OcMode::ForceActive));
  EXPECT_EQ(level(A, 1), PinLevel::Floating);  // CC2E off: the timer does not drive the pin
  w(kCcer, 1u << (4 + kCcE));
  EXPECT_EQ(level(A, 1), PinLevel::High);
  w(kCcer, (1u << (4 + kCcE)) | (1u << (4 + kCcP)));
  EXPECT_EQ(level(A, 1), PinLevel::Low);
}

TEST_P(TimerTest, DeadTimeDecode) {
  struct Case {
    std::uint32_t dtg, dts;
  };
  // DTG[7:5] = 0xx: DTG x tDTS; 10x: (64 + DTG[5:0]) x 2; 110: (32 + DTG[4:0]) x 8; 111: (32 + DTG[4:0]) x 16.
  const Case cases[] = {{0x00, 0},   {0x01, 1},   {0x7F, 127}, {0x80, 128}, {0xBF, 254},
                        {0xC0, 256}, {0xDF, 504}, {0xE0, 512}, {0xFF, 1008}};
  for (const Case& c : cases) EXPECT_EQ(dead_time_dts(c.dtg), c.dts) << std::hex << c.dtg;
}

TEST_P(TimerTest, DeadTimeDelaysTheRisingEdgeOfEachOutputOfAPair) {
  make(TimerId::Tim1, nullptr, /*observed=*/true);
  af_output(A, 8);
  af_output(B, 13);
  time_base(0, 99);
  w(kCcmr1, oc_mode(0, OcMode::Pwm1));
  w(kCcr1, 40);
  w(kCcer, (1u << kCcE) | (1u << kCcNE));
  w(kCr1, 1u << kCkdShift);  // tDTS = 2 timer clocks
  w(kBdtr, kMoe | 5);         // 5 tDTS = 10 timer clocks
  w(kCr1, (1u << kCkdShift) | kCen);
  const SimTime start = b->scheduler.now();
  run_to(start + 300 * kT72);
  // Second period: the reference rises at 100 and falls at 140 (counts).
  const SimTime p = start + 100 * kT72;
  auto edges = [&](PinId pin) {
    std::vector<std::pair<SimDuration, PinLevel>> out;
    for (const auto& e : b->pins.of(pin))
      if (e.time >= p && e.time < p + 100 * kT72) out.push_back({(e.time - p) / kT72, e.level});
    return out;
  };
  using Edges = std::vector<std::pair<SimDuration, PinLevel>>;
  EXPECT_EQ(edges(PinId{A, 8}), (Edges{{10, PinLevel::High}, {40, PinLevel::Low}}));   // OC1: rise delayed
  EXPECT_EQ(edges(PinId{B, 13}), (Edges{{0, PinLevel::Low}, {50, PinLevel::High}}));  // OC1N: rise delayed
}

TEST_P(TimerTest, PulseShorterThanTheDeadTimeDoesNotAppear) {
  make(TimerId::Tim1, nullptr, /*observed=*/true);
  af_output(A, 8);
  time_base(0, 99);
  w(kCcmr1, oc_mode(0, OcMode::Pwm1));
  w(kCcr1, 4);  // reference high for 4 clocks of every 100
  w(kCcer, (1u << kCcE) | (1u << kCcNE));
  w(kBdtr, kMoe | 6);
  w(kCr1, kCen);
  const SimTime start = b->scheduler.now();
  run_to(start + 1000 * kT72);
  // After the first period (whose reference rose during set-up, without dead time) OC1 stays low.
  for (const auto& e : b->pins.of(PinId{A, 8}))
    if (e.time > start + 100 * kT72) ADD_FAILURE() << "OC1 changed at " << e.time;
  EXPECT_EQ(level(A, 8), PinLevel::Low);
}

TEST_P(TimerTest, BreakOnlyWhenOneHappens) {
  make(TimerId::Tim1);
  time_base(0, 99);
  w(kDier, kBreak | kUpdate);
  w(kCcer, 1u << kCcE);
  w(kCcmr1, oc_mode(0, OcMode::ForceActive));
  w(kBdtr, kMoe | kBkp);  // break input disabled, polarity high
  w(kCr1, kCen);
  af_output(B, 12);
  b->ports[B]->set_external(12, ExternalDrive::StrongHigh);  // BKIN at its active level, but BKE is off
  run_to(1000 * kT72);
  EXPECT_EQ(r(kSr) & kBreak, 0u);
  EXPECT_FALSE(b->irqs.high(24));
  EXPECT_TRUE(b->timer->output(TimerSignal::Ch1).driven);
  // Software break: MOE drops, BIF and the break line rise.
  w(kEgr, kBreak);
  EXPECT_EQ(r(kSr) & kBreak, kBreak);
  EXPECT_TRUE(b->irqs.high(24));
  EXPECT_EQ(r(kBdtr) & kMoe, 0u);
  EXPECT_FALSE(b->timer->output(TimerSignal::Ch1).driven);
}

TEST_P(TimerTest, BreakInputClearsMoeWhileActive) {
  make(TimerId::Tim1);
  b->ports[B]->set_external(12, ExternalDrive::PullUp);
  w(kBdtr, kMoe | kBke);  // active low
  EXPECT_EQ(r(kSr) & kBreak, 0u);
  b->ports[B]->set_external(12, ExternalDrive::StrongLow);
  EXPECT_EQ(r(kSr) & kBreak, kBreak);
  EXPECT_EQ(r(kBdtr) & kMoe, 0u);
  w(kBdtr, kMoe | kBke);  // refused while the input is active
  EXPECT_EQ(r(kBdtr) & kMoe, 0u);
  b->ports[B]->set_external(12, ExternalDrive::PullUp);
  w(kBdtr, kMoe | kBke);
  EXPECT_EQ(r(kBdtr) & kMoe, kMoe);
}

TEST_P(TimerTest, ClockChangeReanchorsTheCounter) {
  make(TimerId::Tim2);
  time_base(0, 999);
  w(kCr1, kCen);
  run_to(500 * kT72);
  b->clocks.set_timer_clock(36'000'000);
  EXPECT_EQ(r(kCnt), 500u);
  const SimTime wrap = 500 * kT72 + 500 * period_of(36'000'000);
  run_to(wrap - 1);
  EXPECT_EQ(r(kSr) & kUpdate, 0u);
  run_to(wrap);
  EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
}

TEST_P(TimerTest, ClosedClockGateStopsTheCounter) {
  struct Gate final : ClockGate {
    bool on = true;
    bool clock_enabled() const override { return on; }
  } gate;
  make(TimerId::Tim3, &gate);
  time_base(0, 999);
  w(kCr1, kCen);
  run_to(100 * kT72);
  gate.on = false;
  b->timer->clock_changed();
  run_to(5000 * kT72);
  EXPECT_EQ(b->timer->counter(), 100u);
  EXPECT_EQ(r(kSr) & kUpdate, 0u);
  gate.on = true;
  b->timer->clock_changed();
  run_to(5000 * kT72 + 900 * kT72);
  EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
}

TEST_P(TimerTest, RemapMovesOutputsToTheirNewPins) {
  make(TimerId::Tim4);
  af_output(B, 8);
  af_output(D, 14);
  w(kCcmr2, oc_mode(0, OcMode::ForceActive));
  w(kCcer, 1u << (8 + kCcE));
  EXPECT_EQ(level(B, 8), PinLevel::High);
  EXPECT_EQ(level(D, 14), PinLevel::Floating);
  b->afio.write(Afio::kMapr, 1u << 12, 4);  // TIM4_REMAP
  EXPECT_EQ(level(B, 8), PinLevel::Floating);
  EXPECT_EQ(level(D, 14), PinLevel::High);
}

// Centre-aligned, ARR = 6: 0 1 ... 6 5 ... 1 0 1 ..., the update at 6 and at
// 0, DIR reading the hardware's direction. A compare at 3 is passed going up
// (k = 3) and going down (k = 9); CMS chooses which set the flag. ARR (CC2) is
// reached counting up, 0 (CC3) counting down.
TEST_P(TimerTest, CentreAlignedTurningPointsAndCompareFlags) {
  struct Case {
    unsigned cms;
    bool flag_up, flag_down;
  };
  const Case cases[] = {{1, false, true}, {2, true, false}, {3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("CMS " + std::to_string(c.cms));
    make(TimerId::Tim3);
    time_base(0, 6);
    w(kCcr1, 3);
    w(kCcr2, 6);
    w(kCcr3, 0);
    const std::uint32_t cr1 = (c.cms << kCmsShift) | kCen;
    w(kCr1, cr1);
    const SimTime start = b->scheduler.now();
    for (unsigned k = 1; k <= 24; ++k) {
      run_to(start + k * kT72);
      const unsigned phase = k % 12;
      const std::uint32_t sr = r(kSr);
      EXPECT_EQ(r(kCnt), phase <= 6 ? phase : 12 - phase) << "k " << k;
      EXPECT_EQ((r(kCr1) & kDir) != 0, phase >= 6) << "k " << k;
      EXPECT_EQ((sr & kUpdate) != 0, phase == 6 || phase == 0) << "k " << k;
      const bool flag = (phase == 3 && c.flag_up) || (phase == 9 && c.flag_down);
      EXPECT_EQ((sr & kCc1) != 0, flag) << "k " << k;
      EXPECT_EQ((sr & (kCc1 << 1)) != 0, phase == 6 && c.flag_up) << "k " << k;
      EXPECT_EQ((sr & (kCc1 << 2)) != 0, phase == 0 && c.flag_down) << "k " << k;
      w(kSr, 0);
      w(kCr1, cr1 | (phase < 6 ? kDir : 0));  // DIR is read-only here: no effect
    }
  }
}

TEST_P(TimerTest, RepetitionCounterCountsBothTurningPointsCentreAligned) {
  make(TimerId::Tim1);
  w(kRcr, 1);
  time_base(0, 6);
  w(kCr1, (1u << kCmsShift) | kCen);
  const SimTime start = b->scheduler.now();
  for (unsigned turn = 1; turn <= 4; ++turn) {
    run_to(start + 6 * turn * kT72);
    EXPECT_EQ((r(kSr) & kUpdate) != 0, turn % 2 == 0) << "turning point " << turn;
    w(kSr, 0);
  }
}

// Down-counting, ARR = 9: UG loads ARR, the counter runs 9 ... 0 and the
// underflow reloads 9 with an update: a period of ARR + 1 counts.
TEST_P(TimerTest, DownCountingUnderflowsAfterZero) {
  make(TimerId::Tim2);
  w(kCr1, kDir);
  time_base(0, 9);
  EXPECT_EQ(r(kCnt), 9u);
  w(kCcr2, 4);
  w(kCr1, kDir | kCen);
  const SimTime start = b->scheduler.now();
  for (unsigned k = 1; k <= 20; ++k) {
    run_to(start + k * kT72);
    const unsigned phase = k % 10;
    const std::uint32_t sr = r(kSr);
    EXPECT_EQ(r(kCnt), 9 - phase) << "k " << k;
    EXPECT_EQ((sr & kUpdate) != 0, phase == 0) << "k " << k;
    EXPECT_EQ((sr & (kCc1 << 1)) != 0, phase == 5) << "k " << k;
    w(kSr, 0);
  }
}

// One-pulse mode as one_shot_delay uses it: 30000 counts of 100 us, then the
// update event clears CEN and the counter rests at 0. Setting CEN again while
// it runs changes nothing.
TEST_P(TimerTest, OnePulseModeStopsAtTheUpdateEvent) {
  make(TimerId::Tim2);
  w(kCr1, kOpm);
  time_base(7199, 29999);
  w(kDier, kUpdate);
  const int irq = irq_of("TIM2", "global");
  for (const SimTime start : {seconds(1), seconds(7)}) {
    run_to(start);
    w(kCr1, kOpm | kCen);
    run_to(start + seconds(1));
    w(kCr1, kOpm | kCen);  // a second start: neither restarted nor extended
    run_to(start + seconds(3) - 1);
    EXPECT_FALSE(b->irqs.high(irq));
    EXPECT_EQ(r(kCnt), 29999u);
    run_to(start + seconds(3));
    EXPECT_TRUE(b->irqs.high(irq));
    EXPECT_EQ(r(kCr1) & kCen, 0u);
    EXPECT_EQ(r(kCnt), 0u);
    w(kSr, ~kUpdate);
    run_to(start + seconds(6));
    EXPECT_EQ(r(kCnt), 0u);
    EXPECT_EQ(r(kSr) & kUpdate, 0u);
  }
  EXPECT_EQ(b->irqs.raised[irq], 2);

  // Down-counting, it stops with the counter reloaded.
  make(TimerId::Tim2);
  w(kCr1, kOpm | kDir);
  time_base(0, 99);
  w(kCr1, kOpm | kDir | kCen);
  run_to(b->scheduler.now() + 1000 * kT72);
  EXPECT_EQ(r(kCnt), 99u);
  EXPECT_EQ(r(kCr1) & kCen, 0u);
  EXPECT_EQ(r(kSr) & kUpdate, kUpdate);
}

// PWM 2 in one-pulse mode: a delay of CCR counts, then a pulse of ARR - CCR + 1.
TEST_P(TimerTest, OnePulsePwm2GivesOneDelayedPulse) {
  make(TimerId::Tim3);
  w(kCr1, kOpm);
  time_base(0, 99);
  w(kCcr1, 40);
  w(kCcmr1, oc_mode(0, OcMode::Pwm2));
  ASSERT_FALSE(b->timer->reference(0));
  w(kCr1, kOpm | kCen);
  const SimTime start = b->scheduler.now();
  run_to(start + 40 * kT72 - 1);
  EXPECT_FALSE(b->timer->reference(0));
  run_to(start + 40 * kT72);
  EXPECT_TRUE(b->timer->reference(0));
  run_to(start + 100 * kT72 - 1);
  EXPECT_TRUE(b->timer->reference(0));
  run_to(start + 100 * kT72);
  EXPECT_FALSE(b->timer->reference(0));
  run_to(start + 1000 * kT72);
  EXPECT_FALSE(b->timer->reference(0));
}

// Centre-aligned PWM 1, ARR = 8: high while the count is below CCR, a period
// of 16 clocks with 2 x CCR of them high, centred on count 0.
TEST_P(TimerTest, CentreAlignedPwmIsSymmetric) {
  struct Case {
    std::uint32_t ccr;
    SimDuration high;  // clocks per period
  };
  const Case cases[] = {{0, 0}, {1, 2}, {4, 8}, {7, 14}, {8, 16}, {9, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccr);
    make(TimerId::Tim4);
    w(kCr1, 1u << kCmsShift);
    time_base(0, 8);
    w(kCcr3, c.ccr);
    w(kCcmr2, oc_mode(0, OcMode::Pwm1));
    const SimTime start = b->scheduler.now();
    w(kCr1, (1u << kCmsShift) | kCen);
    std::array<bool, 32> ref{};
    SimDuration high = 0;
    for (unsigned k = 0; k < 32; ++k) {
      run_to(start + k * kT72);
      ref[k] = b->timer->reference(2);
      if (ref[k]) ++high;
    }
    EXPECT_EQ(high, 2 * c.high);
    if (c.ccr > 0 && c.ccr < 8) {  // falls where the count reaches CCR going up, rises there going down
      EXPECT_TRUE(ref[c.ccr - 1]);
      EXPECT_FALSE(ref[c.ccr]);
      EXPECT_FALSE(ref[16 - c.ccr - 1]);
      EXPECT_TRUE(ref[16 - c.ccr]);
    }
  }
}

// The computed counter against a plain tick-by-tick one, over random counting
// modes, reload and compare values, prescalers and one-pulse mode, clocked
// internally or by pulses on ETR (PA0): the count, DIR, CEN and every flag
// after each tick.
TEST_P(TimerTest, ComputedCounterMatchesATickByTickCounter) {
  std::mt19937 random(20261218);
  auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(random); };
  for (unsigned trial = 0; trial < 400; ++trial) {
    const bool external = trial % 2 == 1;
    const unsigned mode = pick(0, 4);  // 0 up, 1 down, 2..4 centre-aligned 1..3
    const unsigned cms = mode >= 2 ? mode - 1 : 0;
    const std::uint32_t arr = pick(1, 20), psc = pick(0, 3);
    const bool opm = pick(0, 3) == 0;
    std::array<std::uint32_t, 4> ccr{};
    for (auto& v : ccr) v = pick(0, 22);
    SCOPED_TRACE("trial " + std::to_string(trial) + (external ? ", ETR" : "") + ": mode " + std::to_string(mode) +
                 ", ARR " + std::to_string(arr) +
                 ", PSC " + std::to_string(psc) + (opm ? ", OPM" : "") + ", CCR " + std::to_string(ccr[0]) + " " +
                 std::to_string(ccr[1]) + " " + std::to_string(ccr[2]) + " " + std::to_string(ccr[3]));
    make(TimerId::Tim2);
    if (external) {
      b->ports[A]->set_external(0, ExternalDrive::PullDown);
      w(kSmcr, kEce);
    }
    const std::uint32_t cr1 = (cms << kCmsShift) | (mode == 1 ? kDir : 0) | (opm ? kOpm : 0);
    w(kCr1, cr1);
    for (unsigned ch = 0; ch < 4; ++ch) w(kCcr1 + 4 * ch, ccr[ch]);
    time_base(psc, arr);
    w(kCr1, cr1 | kCen);
    const SimTime start = b->scheduler.now();

    std::uint32_t cnt = mode == 1 ? arr : 0;
    bool down = mode == 1, enabled = true;
    for (unsigned k = 1; k <= 3 * (arr + 1) + 5; ++k) {
      std::uint32_t sr = 0;
      if (enabled) {
        const bool stepping_down = down;
        bool update = false;
        if (mode == 0) {
          update = cnt == arr;
          cnt = update ? 0 : cnt + 1;
        } else if (mode == 1) {
          update = cnt == 0;
          cnt = update ? arr : cnt - 1;
        } else if (!down) {
          update = ++cnt == arr;
          down = update;
        } else {
          update = --cnt == 0;
          down = !update;
        }
        if (update) sr |= kUpdate;
        for (unsigned ch = 0; ch < 4; ++ch) {
          const bool flags = cms == 0 || cms == 3 || (cms == 1) == stepping_down;
          if (cnt == ccr[ch] && flags) sr |= kCc1 << ch;
        }
        if (update && opm) enabled = false;
      }
      if (external) {
        for (unsigned i = 0; i <= psc; ++i)
          pulse(A, 0, start + microseconds(2 * ((k - 1) * (psc + 1) + i) + 1), microseconds(1));
      } else {
        run_to(start + k * (psc + 1) * kT72);
      }
      ASSERT_EQ(r(kCnt), cnt) << "tick " << k;
      ASSERT_EQ((r(kCr1) & kDir) != 0, down) << "tick " << k;
      ASSERT_EQ((r(kCr1) & kCen) != 0, enabled) << "tick " << k;
      ASSERT_EQ(r(kSr), sr) << "tick " << k;
      w(kSr, 0);
    }
  }
}

// A frozen channel's match passes unnoticed while its flag is still set;
// clearing the flag afterwards must not bring it straight back.
TEST_P(TimerTest, ClearedCompareFlagIsSetAgainOnlyByANewMatch) {
  for (OcMode mode : {OcMode::Frozen, OcMode::ForceActive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    make(TimerId::Tim2);
    time_base(0, 99);
    w(kCcr1, 30);
    w(kCcmr1, oc_mode(0, mode));
    w(kDier, kCc1);
    w(kCr1, kCen);
    const SimTime start = b->scheduler.now();
    run_to(start + 10 * kT72);
    w(kEgr, kCc1);  // flag set before the match
    run_to(start + 50 * kT72);
    w(kSr, ~kCc1);
    EXPECT_EQ(r(kSr) & kCc1, 0u);
    run_to(start + 130 * kT72 - 1);
    EXPECT_EQ(r(kSr) & kCc1, 0u);
    run_to(start + 130 * kT72);
    EXPECT_EQ(r(kSr) & kCc1, kCc1);
    EXPECT_EQ(b->irqs.raised[irq_of("TIM2", "global")], 2);
  }
}

TEST_P(TimerTest, BreakFlagStaysSetWhileTheBreakInputIsActive) {
  make(TimerId::Tim1);
  b->ports[B]->set_external(12, ExternalDrive::PullUp);
  w(kBdtr, kMoe | kBke);  // active low
  b->ports[B]->set_external(12, ExternalDrive::StrongLow);
  ASSERT_EQ(r(kSr) & kBreak, kBreak);
  w(kSr, ~kBreak);
  EXPECT_EQ(r(kSr) & kBreak, kBreak);
  b->ports[B]->set_external(12, ExternalDrive::PullUp);
  EXPECT_EQ(r(kSr) & kBreak, kBreak);  // still set until cleared
  w(kSr, ~kBreak);
  EXPECT_EQ(r(kSr) & kBreak, 0u);
}

// A PWM reference follows a CCMR write at once only from frozen; after any
// other mode it keeps its level until the comparison result (CNT < CCR) changes.
TEST_P(TimerTest, PwmReferenceAfterAModeChangeWaitsForTheComparison) {
  struct Case {
    const char* name;
    OcMode before, after;
    bool at_20, at_49, at_50, at_100;  // reference after switching at count 20
  };
  const Case cases[] = {
      {"frozen to PWM 1", OcMode::Frozen, OcMode::Pwm1, true, true, false, true},
      {"PWM 1 to PWM 2", OcMode::Pwm1, OcMode::Pwm2, true, true, true, false},
      {"forced inactive to PWM 1", OcMode::ForceInactive, OcMode::Pwm1, false, false, false, true},
      {"forced active to PWM 2", OcMode::ForceActive, OcMode::Pwm2, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(TimerId::Tim3);
    time_base(0, 99);
    w(kCcr1, 50);
    w(kCcmr1, oc_mode(0, c.before));
    w(kCr1, kCen);
    const SimTime start = b->scheduler.now();
    run_to(start + 20 * kT72);
    w(kCcmr1, oc_mode(0, c.after));
    EXPECT_EQ(b->timer->reference(0), c.at_20);
    run_to(start + 49 * kT72);
    EXPECT_EQ(b->timer->reference(0), c.at_49);
    run_to(start + 50 * kT72);
    EXPECT_EQ(b->timer->reference(0), c.at_50);
    run_to(start + 100 * kT72);
    EXPECT_EQ(b->timer->reference(0), c.at_100);
  }
}

// MOE cleared with OSSI: the enabled outputs of CH1 go to their inactive
// levels (CC1P, CC1NP) first and to their idle levels (OIS1, OIS1N) a dead
// time later.
TEST_P(TimerTest, MainOutputOffGoesInactiveThenIdleAfterTheDeadTime) {
  make(TimerId::Tim1);
  af_output(A, 8);
  af_output(B, 13);
  w(kCcmr1, oc_mode(0, OcMode::ForceActive));
  w(kCr2, 1u << kOisShift);  // OIS1 = 1, OIS1N = 0
  w(kCcer, (1u << kCcE) | (1u << kCcNE) | (1u << kCcNP));
  w(kBdtr, kMoe | kOssi | 10);
  run_to(microseconds(1));
  ASSERT_EQ(level(A, 8), PinLevel::High);
  ASSERT_EQ(level(B, 13), PinLevel::High);  // OC1N: inverted reference xor CC1NP
  const SimTime off = microseconds(2);
  run_to(off);
  w(kBdtr, kOssi | 10);
  EXPECT_EQ(level(A, 8), PinLevel::Low);    // CC1P
  EXPECT_EQ(level(B, 13), PinLevel::High);  // CC1NP
  run_to(off + 10 * kT72 - 1);
  EXPECT_EQ(level(A, 8), PinLevel::Low);
  run_to(off + 10 * kT72);
  EXPECT_EQ(level(A, 8), PinLevel::High);  // OIS1
  EXPECT_EQ(level(B, 13), PinLevel::Low);  // OIS1N
  // Setting MOE again ends the off state at once.
  w(kBdtr, kMoe | kOssi | 10);
  EXPECT_EQ(level(A, 8), PinLevel::High);
}

TEST_P(TimerTest, UnmodelledModesAreReported) {
  struct Case {
    std::uint32_t offset, value;
    const char* words;
  };
  const Case cases[] = {
      {kSmcr, 1, "encoder mode"},
      {kSmcr, 7, "internal trigger ITR0"},  // external clock mode 1 on an internal trigger
      {kSmcr, 0x14, "internal trigger ITR1"},
      {kSmcr, 0x45, "gated mode on TI1F_ED"},
      {kSmcr, kEce | 0x57, "external clock modes 1 and 2"},
      {kSmcr, kMsm, "master/slave"},
      {kCcer, 1u << kCcE, "input capture on channel 1"},  // after CCMR1 CC1S = 01, below
      {kDier, 1u << 8, "DMA"},
  };
  for (const Case& c : cases) {
    make(TimerId::Tim1);
    w(kCcmr1, 1);  // CC1 an input: not reported until it captures
    EXPECT_TRUE(b->diagnostics.reports().empty());
    w(c.offset, c.value);
    EXPECT_TRUE(has_report(Diagnostics::Kind::Unmodelled, c.words)) << c.words;
  }
  // The HAL's ordinary set-up values are not gaps.
  make(TimerId::Tim1);
  w(kCr1, kArpe);
  w(kSmcr, 0);
  w(kSmcr, kEce | kEtp | (15u << kEtfShift));  // external clock mode 2
  w(kSmcr, 0x77);                              // external clock mode 1 on ETRF
  w(kSmcr, 0x54);                              // gated by TI1FP1
  w(kCr1, kOpm | (3u << kCmsShift));
  w(kCr1, kDir);
  w(kCr2, 0);
  w(kCcmr1, oc_mode(0, OcMode::Pwm1, true));
  EXPECT_TRUE(b->diagnostics.reports().empty());
}

TEST_P(TimerTest, CounterReadDependsOnTimeOnlyWhileCounting) {
  make(TimerId::Tim2);
  EXPECT_FALSE(b->timer->read_depends_on_time(kCnt));
  w(kCr1, kCen);
  EXPECT_TRUE(b->timer->read_depends_on_time(kCnt));
  EXPECT_FALSE(b->timer->read_depends_on_time(kSr));
}

INSTANTIATE_TEST_SUITE_P(Deferral, TimerTest, ::testing::Bool(), test::deferral_name);

}  // namespace
}  // namespace vboard
