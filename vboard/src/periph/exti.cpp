// EXTI behaviour: edge detection on the selected pins and lines, and the
// interrupt lines. Pending bits are set whatever IMR says; IMR gates the
// interrupt. Register decode is in exti_registers.cpp.
#include "periph/exti.h"

#include "core/interrupt_lines.h"
#include "periph/afio.h"
#include "periph/register_access.h"

namespace vboard {

namespace {
struct IrqGroup {
  int irqn;
  std::uint32_t lines;
};
constexpr IrqGroup kIrqs[] = {
    {6, 1u << 0},      {7, 1u << 1},       {8, 1u << 2},       {9, 1u << 3},        {10, 1u << 4},
    {23, 0x1Fu << 5},  {40, 0x3Fu << 10},  {1, 1u << 16},      {41, 1u << 17},      {42, 1u << 18},
};
}  // namespace

void Exti::on_input_change(PinId pin, bool high, SimTime when) {
  (void)when;
  if (pin.pin >= 16 || afio_.exti_port(pin.pin) != pin.port) return;
  edge(pin.pin, high);
}

void Exti::set_line_level(unsigned line, bool high) {
  if (line < 16 || line >= kLines || bit(line_levels_, line) == high) return;
  line_levels_ ^= 1u << line;
  edge(line, high);
}

void Exti::edge(unsigned line, bool rising) {
  const std::uint32_t enabled = rising ? rtsr_ : ftsr_;
  if (!bit(enabled, line)) return;
  pr_ |= 1u << line;
  update_irqs();
}

void Exti::reset() {
  imr_ = emr_ = rtsr_ = ftsr_ = swier_ = pr_ = 0;
  update_irqs();
}

void Exti::update_irqs() {
  if (!irq_) return;
  const std::uint32_t active = pr_ & imr_;
  for (std::size_t i = 0; i < std::size(kIrqs); ++i) {
    const bool high = (active & kIrqs[i].lines) != 0;
    if (high == bit(irq_levels_, static_cast<unsigned>(i))) continue;
    irq_levels_ ^= 1u << i;
    irq_->set_irq_level(kIrqs[i].irqn, high);
  }
}

}  // namespace vboard
