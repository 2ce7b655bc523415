// A timer with everything around it (clock tree, interrupt lines, GPIO ports,
// AFIO) for register-level tests, and the fixture that drives it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "board/chip_wiring.h"
#include "common/diagnostics.h"
#include "fakes.h"
#include "periph/afio.h"
#include "periph/gpio.h"
#include "periph/timer.h"
#include "periph/timer_registers.h"
#include "time/scheduler.h"

namespace vboard::test {

using namespace tim;

constexpr SimDuration kT72 = period_of(72'000'000);  // one timer clock at 72 MHz
constexpr std::uint8_t A = 0, B = 1, D = 3;

// OCxM field value for channel 0-based `ch` within its CCMR register.
constexpr std::uint32_t oc_mode(unsigned ch, OcMode mode, bool preload = false) {
  return ((static_cast<std::uint32_t>(mode) << 4) | (preload ? 8u : 0u)) << (8 * (ch % 2));
}

// One timer with everything around it, built afresh for each case; unless
// `observed` is false, `pins` records every pin change of every port.
// `deferral`: Timer::set_deferral.
struct Bench {
  explicit Bench(TimerId id, const ClockGate* gate = nullptr, bool observed = true, bool deferral = true)
      : afio(diagnostics) {
    for (std::uint8_t p = 0; p < 5; ++p) {
      ports[p] = std::make_unique<GpioPort>(p, scheduler, diagnostics);
      if (observed) ports[p]->add_observer(pins);
    }
    timer = std::make_unique<Timer>(id, scheduler, diagnostics, clocks, gate);
    timer->set_deferral(deferral);
    clocks.on_change([this] { timer->clock_changed(); });
    connect_interrupts(wiring_of(timer->name()), *timer, irqs);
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

// Every case runs twice: with the timer's pins deferred while unheard, and
// with every period stepped (the parameter, Timer::set_deferral). Unless a
// case asks for `observed` (to read the recorded pin changes), no one hears
// the pins, so that deferral happens wherever it can; reading a pin's level
// brings it up to date.
class TimerTest : public ::testing::TestWithParam<bool> {
 protected:
  Timer& make(TimerId id, const ClockGate* gate = nullptr, bool observed = false) {
    b.reset();
    b = std::make_unique<Bench>(id, gate, observed, GetParam());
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

  // Drives an input pin from the board at time `at` (weakly low when not high).
  void drive(std::uint8_t port, std::uint8_t pin, bool high, SimTime at) {
    run_to(at);
    b->ports[port]->set_external(pin, high ? ExternalDrive::StrongHigh : ExternalDrive::PullDown);
  }
  // A high pulse on a pin from `at` for `length`.
  void pulse(std::uint8_t port, std::uint8_t pin, SimTime at, SimDuration length) {
    drive(port, pin, true, at);
    drive(port, pin, false, at + length);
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

inline std::string deferral_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "PinsDeferred" : "EveryPeriodStepped";
}

}  // namespace vboard::test
