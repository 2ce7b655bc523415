// Stand-ins for the parts of the board around a peripheral model: a clock tree
// with settable periods, interrupt lines that remember their levels, and a pin
// observer that records every change.
#pragma once

#include <map>
#include <vector>

#include "core/clock_tree.h"
#include "core/interrupt_lines.h"
#include "core/pin_level.h"
#include "time/sim_time.h"

namespace vboard::test {

class FakeClockTree final : public ClockTree {
 public:
  SimDuration sysclk_period() const override { return sysclk; }
  SimDuration hclk_period() const override { return sysclk; }
  SimDuration pclk_period(ApbBus bus) const override { return bus == ApbBus::Apb1 ? apb1 : apb2; }
  SimDuration timer_clock_period(ApbBus bus) const override { return bus == ApbBus::Apb1 ? timer1 : timer2; }
  SimDuration lse_period() const override { return 0; }
  SimDuration rtc_clock_period() const override { return 0; }

  void set_timer_clock(std::uint64_t hz) {
    timer1 = timer2 = period_of(hz);
    notify_change();
  }

  SimDuration sysclk = period_of(72'000'000);
  SimDuration apb1 = period_of(36'000'000), apb2 = period_of(72'000'000);
  SimDuration timer1 = period_of(72'000'000), timer2 = period_of(72'000'000);
};

class FakeInterruptLines final : public InterruptLines {
 public:
  void set_irq_level(int irqn, bool high) override {
    levels[irqn] = high;
    if (high) ++raised[irqn];
  }
  bool high(int irqn) const {
    auto it = levels.find(irqn);
    return it != levels.end() && it->second;
  }
  std::map<int, bool> levels;
  std::map<int, int> raised;  // times each line went high
};

struct PinEvent {
  SimTime time;
  PinId pin;
  PinLevel level;
};

class RecordingObserver final : public PinObserver {
 public:
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override { events.push_back({when, pin, level}); }
  std::vector<PinEvent> of(PinId pin) const {
    std::vector<PinEvent> out;
    for (const PinEvent& e : events)
      if (e.pin == pin) out.push_back(e);
    return out;
  }
  std::vector<PinEvent> events;
};

}  // namespace vboard::test
