// EXTI register decode and edge detection. PR is write-1-to-clear and clearing
// a pending bit also clears its SWIER bit; SWIER sets a pending bit on a 0->1
// write. Pending bits are set whatever IMR says; IMR gates the interrupt.
#include "periph/exti.h"

#include "core/diagnostics.h"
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

std::uint32_t Exti::read(std::uint32_t offset, unsigned size) {
  std::uint32_t word = 0;
  switch (offset & ~3u) {
    case kImr: word = imr_; break;
    case kEmr: word = emr_; break;
    case kRtsr: word = rtsr_; break;
    case kFtsr: word = ftsr_; break;
    case kSwier: word = swier_; break;
    case kPr: word = pr_; break;
    default: break;
  }
  return extract_read(word, offset, size);
}

void Exti::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  switch (w.offset) {
    case kImr: imr_ = w.merged(imr_) & kLineMask; break;
    case kEmr:
      emr_ = w.merged(emr_) & kLineMask;
      if (emr_) diagnostics_.report(Diagnostics::Kind::Unmodelled, "EXTI: event requests to the core (EMR) are not modelled");
      break;
    case kRtsr: rtsr_ = w.merged(rtsr_) & kLineMask; break;
    case kFtsr: ftsr_ = w.merged(ftsr_) & kLineMask; break;
    case kSwier: {
      const std::uint32_t raised = w.ones() & kLineMask & ~swier_;
      swier_ |= raised;
      pr_ |= raised;
      break;
    }
    case kPr: {
      const std::uint32_t cleared = w.ones() & kLineMask;
      pr_ &= ~cleared;
      swier_ &= ~cleared;
      break;
    }
    default:
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "EXTI: write to reserved offset " + hex(w.offset));
      return;
  }
  update_irqs();
}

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
