// Peripheral interrupt request lines into the NVIC. Lines are levels, as on the
// chip: a high line makes its interrupt pending, and it becomes pending again
// after its handler returns while the line is still high.
#pragma once

namespace vboard {

class InterruptLines {
 public:
  virtual ~InterruptLines() = default;
  virtual void set_irq_level(int irqn, bool high) = 0;
};

}  // namespace vboard
