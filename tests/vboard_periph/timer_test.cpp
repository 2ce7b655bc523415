// Timer model at register level: counting and update events in exact virtual
// time, compare matches, output-compare modes, PWM, the output stage and its
// pins, break, and what is reported as unmodelled.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "fakes.h"
#include "periph/afio.h"
#include "periph/gpio.h"
#include "periph/timer.h"
#include "periph/timer_registers.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

using namespace tim;
using test::FakeClockTree;
using test::FakeInterruptLines;
using test::RecordingObserver;

constexpr SimDuration kT72 = period_of(72'000'000);  // one timer clock at 72 MHz
constexpr std::uint8_t A = 0, B = 1, D = 3;

// OCxM field value for channel 0-based `ch` within its CCMR register.
constexpr std::uint32_t oc_mode(unsigned ch, OcMode mode, bool preload = false) {
  return ((static_cast<std::uint32_t>(mode) << 4) | (preload ? 8u : 0u)) << (8 * (ch % 2));
}

// One timer with everything around it, built afresh for each case.
struct Bench {
  explicit Bench(TimerId id, const ClockGate* gate = nullptr) : afio(diagnostics) {
    for (std::uint8_t p = 0; p < 5; ++p) {
      ports[p] = std::make_unique<GpioPort>(p, scheduler, diagnostics);
      ports[p]->add_observer(pins);
    }
    timer = std::make_unique<Timer>(id, scheduler, diagnostics, clocks, gate);
    clocks.on_change([this] { timer->clock_changed(); });
    timer->connect_interrupts(irqs);
    timer->connect_pins(afio, {ports[0].get(), ports[1].get(), ports[2].get(), ports[3].get(), ports[4].get()});
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  FakeClockTree clocks;
  FakeInterruptLines irqs;
  RecordingObserver pins;
  Afio afio;
  std::array<std::unique_ptr<GpioPort>, 5> ports;
  std::unique_ptr<Timer> timer;
};

class TimerTest : public ::testing::Test {
 protected:
  Timer& make(TimerId id, const ClockGate* gate = nullptr) {
    b.reset();
    b = std::make_unique<Bench>(id, gate);
    return *b->timer;
  }

  void w(std::uint32_t offset, std::uint32_t value) { b->timer->write(offset, value, 4); }
  std::uint32_t r(std::uint32_t offset) { return b->timer->read(offset, 4); }
  void run_to(SimTime t) { b->scheduler.run_until(t); }

  // Pin in alternate-function push-pull output mode (CNF 10, MODE 11).
  void af_output(std::uint8_t port, std::uint8_t pin) { set_config(port, pin, 0xB); }
  void gp_output(std::uint8_t port, std::uint8_t pin) { set_config(port, pin, 0x3); }
  void set_config(std::uint8_t port, std::uint8_t pin, std::uint32_t nibble) {
    GpioPort& g = *b->ports[port];
    const std::uint32_t offset = pin < 8 ? GpioPort::kCrl : GpioPort::kCrh;
    const unsigned shift = 4 * (pin % 8);
    g.write(offset, (g.read(offset, 4) & ~(0xFu << shift)) | (nibble << shift), 4);
  }
  PinLevel level(std::uint8_t port, std::uint8_t pin) { return b->ports[port]->level(pin); }
  bool has_report(Diagnostics::Kind kind, const std::string& words) const {
    for (const auto& rep : b->diagnostics.reports())
      if (rep.kind == kind && rep.message.find(words) != std::string::npos) return true;
    return false;
  }

  // The usual interval set-up: PSC, ARR, UG, flags cleared.
  void time_base(std::uint32_t psc, std::uint32_t arr) {
    w(kPsc, psc);
    w(kArr, arr);
    w(kEgr, kUpdate);
    w(kSr, 0);
  }

  std::unique_ptr<Bench> b;
};

TEST_F(TimerTest, ResetValuesAndImplementedBitsDifferByTimerKind) {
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

TEST_F(TimerTest, StatusBitsClearOnWritingZeroAndIgnoreWritingOne) {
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

TEST_F(TimerTest, UpdateGenerationLoadsPrescalerAndRestartsCounter) {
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

TEST_F(TimerTest, UpdateEveryArrPlusOneCountsOfThePrescaledClock) {
  for (TimerId id : {TimerId::Tim1, TimerId::Tim2, TimerId::Tim3, TimerId::Tim4}) {
    SCOPED_TRACE(std::string(timer_config(id).name));
    Timer& t = make(id);
    const int irq = t.config().advanced ? t.config().irq_update : t.config().irq_global;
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

TEST_F(TimerTest, UpdateRequestSourceAndUpdateDisable) {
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

TEST_F(TimerTest, RepetitionCounterSpacesUpdateEventsOnTim1) {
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

TEST_F(TimerTest, AutoReloadBufferedOnlyWithArpe) {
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

TEST_F(TimerTest, CompareMatchWhenTheCounterReachesCcr) {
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

TEST_F(TimerTest, OutputCompareModesOnMatch) {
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

TEST_F(TimerTest, ToggleOnTim1Ch3nReachesPb15OnlyInAlternateFunctionMode) {
  make(TimerId::Tim1);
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
TEST_F(TimerTest, PwmMode1DutyAtTheEdgesOfTheCompareRange) {
  struct Case {
    std::uint32_t ccr;
    SimDuration high;  // per period of 100 counts
  };
  const Case cases[] = {{0, 0}, {1, 1 * kT72}, {40, 40 * kT72}, {99, 99 * kT72}, {100, 100 * kT72}, {0xFFFF, 100 * kT72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccr);
    make(TimerId::Tim4);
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

TEST_F(TimerTest, PwmCostsAnEventPerEdgeNotPerCount) {
  make(TimerId::Tim4);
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

TEST_F(TimerTest, PwmMode2IsTheInverseOfMode1) {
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

TEST_F(TimerTest, ComparePreloadTakesEffectAtTheUpdate) {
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

TEST_F(TimerTest, OutputStageTruthTableOnTim1) {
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

TEST_F(TimerTest, GeneralPurposeOutputIsReferenceXorPolarity) {
  make(TimerId::Tim2);
  af_output(A, 1);
  w(kCcmr1, oc_mode(1, OcMode::ForceActive));
  EXPECT_EQ(level(A, 1), PinLevel::Floating);  // CC2E off: the timer does not drive the pin
  w(kCcer, 1u << (4 + kCcE));
  EXPECT_EQ(level(A, 1), PinLevel::High);
  w(kCcer, (1u << (4 + kCcE)) | (1u << (4 + kCcP)));
  EXPECT_EQ(level(A, 1), PinLevel::Low);
}

TEST_F(TimerTest, DeadTimeDecode) {
  struct Case {
    std::uint32_t dtg, dts;
  };
  // DTG[7:5] = 0xx: DTG x tDTS; 10x: (64 + DTG[5:0]) x 2; 110: (32 + DTG[4:0]) x 8; 111: (32 + DTG[4:0]) x 16.
  const Case cases[] = {{0x00, 0},   {0x01, 1},   {0x7F, 127}, {0x80, 128}, {0xBF, 254},
                        {0xC0, 256}, {0xDF, 504}, {0xE0, 512}, {0xFF, 1008}};
  for (const Case& c : cases) EXPECT_EQ(dead_time_dts(c.dtg), c.dts) << std::hex << c.dtg;
}

TEST_F(TimerTest, DeadTimeDelaysTheRisingEdgeOfEachOutputOfAPair) {
  make(TimerId::Tim1);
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

TEST_F(TimerTest, PulseShorterThanTheDeadTimeDoesNotAppear) {
  make(TimerId::Tim1);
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

TEST_F(TimerTest, BreakOnlyWhenOneHappens) {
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

TEST_F(TimerTest, BreakInputClearsMoeWhileActive) {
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

TEST_F(TimerTest, ClockChangeReanchorsTheCounter) {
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

TEST_F(TimerTest, ClosedClockGateStopsTheCounter) {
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

TEST_F(TimerTest, RemapMovesOutputsToTheirNewPins) {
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

TEST_F(TimerTest, UnmodelledModesAreReported) {
  struct Case {
    std::uint32_t offset, value;
    const char* words;
  };
  const Case cases[] = {
      {kCr1, kOpm, "one-pulse"},         {kCr1, kDir, "down-counting"},    {kCr1, 1u << 5, "centre-aligned"},
      {kSmcr, 7, "slave mode"},          {kSmcr, kEce, "external clock"}, {kCcmr1, 1, "input capture"},
      {kDier, 1u << 8, "DMA"},
  };
  for (const Case& c : cases) {
    make(TimerId::Tim1);
    w(c.offset, c.value);
    EXPECT_TRUE(has_report(Diagnostics::Kind::Unmodelled, c.words)) << c.words;
  }
  // The HAL's ordinary set-up values are not gaps.
  make(TimerId::Tim1);
  w(kCr1, kArpe);
  w(kSmcr, 0);
  w(kCr2, 0);
  w(kCcmr1, oc_mode(0, OcMode::Pwm1, true));
  EXPECT_TRUE(b->diagnostics.reports().empty());
}

TEST_F(TimerTest, CounterReadDependsOnTimeOnlyWhileCounting) {
  make(TimerId::Tim2);
  EXPECT_FALSE(b->timer->read_depends_on_time(kCnt));
  w(kCr1, kCen);
  EXPECT_TRUE(b->timer->read_depends_on_time(kCnt));
  EXPECT_FALSE(b->timer->read_depends_on_time(kSr));
}

}  // namespace
}  // namespace vboard
