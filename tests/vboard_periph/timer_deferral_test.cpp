// A timer whose output pins no one hears schedules no events: the same set-up
// with and without an observer, and with deferral switched off, must read the
// same (pins, IDR, CNT, SR) at any instant, and hearing that begins (an EXTI
// edge enabled, an observer added) must see every edge from then on and none
// before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "periph/afio_registers.h"
#include "periph/exti.h"
#include "timer_bench.h"

namespace vboard {
namespace {

using namespace tim;
using test::A;
using test::B;
using test::Bench;
using test::kT72;
using test::oc_mode;

void w(Bench& b, std::uint32_t offset, std::uint32_t value) { b.timer->write(offset, value, 4); }
std::uint32_t r(Bench& b, std::uint32_t offset) { return b.timer->read(offset, 4); }

void af_output(Bench& b, std::uint8_t port, std::uint8_t pin) {
  GpioPort& g = *b.ports[port];
  const std::uint32_t offset = pin < 8 ? GpioPort::kCrl : GpioPort::kCrh;
  const unsigned shift = 4 * (pin % 8);
  g.write(offset, (g.read(offset, 4) & ~(0xFu << shift)) | (0xBu << shift), 4);
}

struct DeferralCase {
  std::string name;
  TimerId timer;
  std::uint32_t arr;
  std::function<void(Bench&)> setup;  // everything up to and including CEN
  std::function<void(Bench&)> change;  // a mid-run change of the program
};

std::vector<DeferralCase> deferral_cases() {
  return {
      {"TIM4 PWM1 on PB8 and PB9, preloaded", TimerId::Tim4, 99,
       [](Bench& b) {
         af_output(b, B, 8);
         af_output(b, B, 9);
         w(b, kPsc, 2);
         w(b, kArr, 99);
         w(b, kCcmr2, oc_mode(0, OcMode::Pwm1, true) | oc_mode(1, OcMode::Pwm1, true));
         w(b, kCcr3, 7);
         w(b, kCcr4, 60);
         w(b, kEgr, kUpdate);
         w(b, kCcer, (1u << (8 + kCcE)) | (1u << (12 + kCcE)));
         w(b, kCr1, kCen | kArpe);
       },
       [](Bench& b) { w(b, kCcr3, 93); }},
      {"TIM4 PWM2 counting down, one output inverted", TimerId::Tim4, 49,
       [](Bench& b) {
         af_output(b, B, 8);
         af_output(b, B, 9);
         w(b, kArr, 49);
         w(b, kCcmr2, oc_mode(0, OcMode::Pwm2) | oc_mode(1, OcMode::Pwm1));
         w(b, kCcr3, 20);
         w(b, kCcr4, 0);
         w(b, kEgr, kUpdate);
         w(b, kCcer, (1u << (8 + kCcE)) | (1u << (12 + kCcE)) | (1u << (12 + kCcP)));
         w(b, kCr1, kCen | kDir);
       },
       [](Bench& b) { w(b, kCcer, 1u << (8 + kCcE)); }},
      // Channels 3 and 4: the pins of channels 1 and 2 are also the timer's
      // own inputs TI1 and TI2, which it hears.
      {"TIM1 complementary pair without dead time", TimerId::Tim1, 79,
       [](Bench& b) {
         af_output(b, A, 10);
         af_output(b, B, 15);
         w(b, kArr, 79);
         w(b, kCcmr2, oc_mode(0, OcMode::Pwm1, true));
         w(b, kCcr3, 30);
         w(b, kEgr, kUpdate);
         w(b, kCcer, (1u << (8 + kCcE)) | (1u << (8 + kCcNE)));
         w(b, kBdtr, kMoe);
         w(b, kCr1, kCen);
       },
       [](Bench& b) { w(b, kCcr3, 79); }},
      {"TIM3 forced active beside PWM above ARR", TimerId::Tim3, 29,
       [](Bench& b) {
         af_output(b, B, 0);
         af_output(b, B, 1);
         w(b, kPsc, 4);
         w(b, kArr, 29);
         w(b, kCcmr2, oc_mode(0, OcMode::ForceActive) | oc_mode(1, OcMode::Pwm1));
         w(b, kCcr4, 0xFFFF);
         w(b, kEgr, kUpdate);
         w(b, kCcer, (1u << (8 + kCcE)) | (1u << (12 + kCcE)));
         w(b, kCr1, kCen);
       },
       [](Bench& b) { w(b, kCcr4, 10); }},
  };
}

// The boards at `t`, read alike.
void expect_same_at(Bench& heard, Bench& other, SimTime t) {
  heard.scheduler.run_until(t);
  other.scheduler.run_until(t);
  for (std::uint8_t p : {A, B}) {
    EXPECT_EQ(heard.ports[p]->input_data(), other.ports[p]->input_data()) << "port " << int(p) << " at " << t;
    for (std::uint8_t pin = 0; pin < 16; ++pin)
      ASSERT_EQ(heard.ports[p]->level(pin), other.ports[p]->level(pin)) << PinId{p, pin}.name() << " at " << t;
  }
  EXPECT_EQ(r(heard, kCnt), r(other, kCnt)) << t;
  EXPECT_EQ(r(heard, kSr), r(other, kSr)) << t;
}

void expect_same_at(Bench& heard, Bench& unheard, Bench& stepped, SimTime t) {
  expect_same_at(heard, unheard, t);
  expect_same_at(heard, stepped, t);
}

TEST(TimerDeferral, UnheardPinsReadAsHeardOnesWithoutAnyEvent) {
  for (const DeferralCase& c : deferral_cases()) {
    SCOPED_TRACE(c.name);
    Bench heard(c.timer), unheard(c.timer, nullptr, false), stepped(c.timer, nullptr, false, false);
    c.setup(heard);
    c.setup(unheard);
    c.setup(stepped);
    const SimDuration count = (r(heard, kPsc) + 1) * kT72;
    const SimDuration period = (c.arr + 1) * count;
    std::mt19937 random(7);
    SimTime t = heard.scheduler.now();
    // Samples at irregular instants, on and next to the counts, then a long
    // unwatched stretch, a change by the program, and samples again.
    auto sample = [&](int n) {
      for (int i = 0; i < n; ++i) {
        t += count * (random() % 13) + (random() % 3 == 0 ? 1 : 0);
        expect_same_at(heard, unheard, stepped, t);
      }
    };
    sample(60);
    EXPECT_EQ(unheard.scheduler.next_due(), kNever) << "deferring";
    EXPECT_NE(heard.scheduler.next_due(), kNever);
    EXPECT_NE(stepped.scheduler.next_due(), kNever) << "deferral off: every period stepped";
    t += 1000 * period + 3 * count;
    expect_same_at(heard, unheard, stepped, t);
    c.change(heard);
    c.change(unheard);
    c.change(stepped);
    t += 300 * period + 5 * count;
    expect_same_at(heard, unheard, stepped, t);
    sample(60);
    t += 777 * period - count;
    expect_same_at(heard, unheard, stepped, t);
    sample(20);
  }
}

struct PwmOnPb8 {
  explicit PwmOnPb8(bool observed) : bench(TimerId::Tim4, nullptr, observed), exti(bench.diagnostics, bench.afio) {
    for (auto& port : bench.ports) port->add_input_listener(exti);
    af_output(bench, B, 8);
    w(bench, kArr, 99);
    w(bench, kCcmr2, oc_mode(0, OcMode::Pwm1));
    w(bench, kCcr3, 40);
    w(bench, kEgr, kUpdate);
    w(bench, kCcer, 1u << (8 + kCcE));
    w(bench, kCr1, kCen);
    start = bench.scheduler.now();
  }
  SimTime rise(unsigned period) const { return start + period * 100 * kT72; }  // PB8 rises at each update
  Bench bench;
  Exti exti;
  SimTime start;
};

TEST(TimerDeferral, EdgeEnabledMidRunSetsPendingOnlyFromTheNextEdge) {
  PwmOnPb8 pwm(false);
  pwm.bench.afio.write(afio::kExticr3, 1, 4);  // line 8 from port B
  Scheduler& s = pwm.bench.scheduler;
  s.run_until(pwm.rise(50) + 70 * kT72);  // PB8 low; 50 rising edges unheard
  ASSERT_EQ(s.next_due(), kNever);
  pwm.exti.write(Exti::kRtsr, 1u << 8, 4);
  EXPECT_EQ(pwm.exti.pending(), 0u) << "no edge before the trigger was enabled counts";
  EXPECT_EQ(s.next_due(), pwm.rise(51)) << "heard now: the next edge is an event";
  s.run_until(pwm.rise(51) - 1);
  EXPECT_EQ(pwm.exti.pending(), 0u);
  s.run_until(pwm.rise(51));
  EXPECT_EQ(pwm.exti.pending(), 1u << 8);
  // Disabled again, the timer defers its pins again after the next event.
  pwm.exti.write(Exti::kPr, 1u << 8, 4);
  pwm.exti.write(Exti::kRtsr, 0, 4);
  s.run_until(pwm.rise(60));
  EXPECT_EQ(s.next_due(), kNever);
  EXPECT_EQ(pwm.exti.pending(), 0u);
}

TEST(TimerDeferral, ObserverAddedMidRunHearsEveryEdgeFromThenOn) {
  PwmOnPb8 watched(true), late(false);
  const SimTime added = watched.rise(30) + 15 * kT72;
  const SimTime end = watched.rise(40) + 1;
  watched.bench.scheduler.run_until(added);
  late.bench.scheduler.run_until(added);
  test::RecordingObserver recorder;
  late.bench.ports[B]->add_observer(recorder);
  watched.bench.scheduler.run_until(end);
  late.bench.scheduler.run_until(end);
  std::vector<std::pair<SimTime, PinLevel>> expected, heard;
  for (const auto& e : watched.bench.pins.of(PinId{B, 8}))
    if (e.time > added) expected.emplace_back(e.time, e.level);
  for (const auto& e : recorder.of(PinId{B, 8})) heard.emplace_back(e.time, e.level);
  EXPECT_EQ(expected.size(), 20u);
  EXPECT_EQ(heard, expected);
}

// The board pulls PB8 low against the PWM output: the conflict is reported at
// the first rising edge after, heard or not.
TEST(TimerDeferral, ContestedPinIsReportedAtItsEdge) {
  auto first_report = [](bool observed) {
    PwmOnPb8 pwm(observed);
    pwm.bench.diagnostics.set_clock([&pwm] { return pwm.bench.scheduler.now(); });
    pwm.bench.scheduler.run_until(pwm.rise(10) + 70 * kT72);  // PB8 low
    pwm.bench.ports[B]->set_external(8, ExternalDrive::StrongLow);
    pwm.bench.scheduler.run_until(pwm.rise(20));
    EXPECT_EQ(pwm.bench.ports[B]->level(8), PinLevel::Low);
    const auto& reports = pwm.bench.diagnostics.reports();
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? Diagnostics::Report{} : reports.front();
  };
  const Diagnostics::Report heard = first_report(true), unheard = first_report(false);
  EXPECT_EQ(heard.time, PwmOnPb8(true).rise(11));
  EXPECT_EQ(unheard.time, heard.time);
  EXPECT_EQ(unheard.message, heard.message);
}

TEST(TimerDeferral, IdrDependsOnTimeOnlyWhileADriverDefers) {
  PwmOnPb8 unheard(false), heard(true);
  unheard.bench.scheduler.run_until(unheard.rise(3));
  heard.bench.scheduler.run_until(heard.rise(3));
  EXPECT_TRUE(unheard.bench.ports[B]->read_depends_on_time(GpioPort::kIdr));
  EXPECT_FALSE(unheard.bench.ports[B]->read_depends_on_time(GpioPort::kOdr));
  EXPECT_FALSE(heard.bench.ports[B]->read_depends_on_time(GpioPort::kIdr));
  w(unheard.bench, kCr1, 0);  // stopped: nothing left to catch up
  EXPECT_FALSE(unheard.bench.ports[B]->read_depends_on_time(GpioPort::kIdr));
}

// Switched off mid-run, a deferring timer brings its pins to the present and
// schedules its events again; switched on, it defers again.
TEST(TimerDeferral, SwitchingDeferralOffResumesEveryEvent) {
  PwmOnPb8 pwm(false);
  Scheduler& s = pwm.bench.scheduler;
  s.run_until(pwm.rise(20) + 10 * kT72);  // PB8 high
  ASSERT_EQ(s.next_due(), kNever);
  pwm.bench.timer->set_deferral(false);
  EXPECT_EQ(s.next_due(), pwm.rise(20) + 40 * kT72) << "the falling edge at the match";
  EXPECT_EQ(pwm.bench.ports[B]->level(8), PinLevel::High);
  s.run_until(pwm.rise(20) + 40 * kT72);
  EXPECT_EQ(pwm.bench.ports[B]->level(8), PinLevel::Low);
  EXPECT_EQ(s.next_due(), pwm.rise(21));
  pwm.bench.timer->set_deferral(true);
  s.run_until(pwm.rise(25));
  EXPECT_EQ(s.next_due(), kNever);
}

}  // namespace
}  // namespace vboard
