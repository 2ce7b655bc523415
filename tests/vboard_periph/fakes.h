// Stand-ins for the parts of the board around a peripheral model: the shared
// fake clock tree, interrupt lines that remember their levels, and a pin
// observer that records every change.
#pragma once

#include <map>
#include <vector>

#include "common/interrupt_lines.h"
#include "common/pin_level.h"
#include "fake_clock_tree.h"
#include "time/sim_time.h"

namespace vboard::test {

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
