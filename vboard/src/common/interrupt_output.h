// One interrupt request output of a peripheral model, known by its name
// ("update", "line0", ...). The model drives it as a level; the chip's wiring
// connects it to an NVIC input. A model holds no interrupt numbers: until it is
// connected, an output only remembers its level.
#pragma once

#include "common/interrupt_lines.h"

namespace vboard {

class InterruptOutput {
 public:
  // From now on the level goes to NVIC input `irqn`; the current level is sent at once.
  void connect(InterruptLines& lines, int irqn) {
    lines_ = &lines;
    irqn_ = irqn;
    lines_->set_irq_level(irqn_, high_);
  }
  void set(bool high) {
    if (high == high_) return;
    high_ = high;
    if (lines_) lines_->set_irq_level(irqn_, high_);
  }
  bool high() const { return high_; }
  bool connected() const { return lines_ != nullptr; }

 private:
  InterruptLines* lines_ = nullptr;
  int irqn_ = -1;
  bool high_ = false;
};

}  // namespace vboard
