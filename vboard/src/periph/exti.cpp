// EXTI behaviour: edge detection on the selected pins and lines, and the
// interrupt outputs. Pending bits are set whatever IMR says; IMR gates the
// interrupt. Register decode is in exti_registers.cpp.
#include "periph/exti.h"

#include "bus/register_access.h"
#include "periph/afio.h"

namespace vboard {

namespace {
// The interrupt outputs and the lines whose pending-and-unmasked bits drive them.
struct OutputGroup {
  std::string_view name;
  std::uint32_t lines;
};
constexpr OutputGroup kOutputs[] = {
    {"line0", 1u << 0},        {"line1", 1u << 1},  {"line2", 1u << 2},   {"line3", 1u << 3},
    {"line4", 1u << 4},        {"lines5_9", 0x1Fu << 5}, {"lines10_15", 0x3Fu << 10},
    {"line16", 1u << 16},      {"line17", 1u << 17}, {"line18", 1u << 18},
};
}  // namespace

Exti::Exti(Diagnostics& diagnostics, const Afio& afio)
    : RegisterBlock("EXTI", exti::kRegisters, diagnostics), afio_(afio) {}

void Exti::on_input_change(PinId pin, bool high, SimTime when) {
  (void)when;
  if (pin.pin >= 16 || afio_.exti_port(pin.pin) != pin.port) return;
  edge(pin.pin, high);
}

bool Exti::hears(PinId pin) const { return pin.pin < 16 && bit(stored(kRtsr) | stored(kFtsr), pin.pin); }

void Exti::set_line_level(unsigned line, bool high) {
  if (line < 16 || line >= kLines || bit(line_levels_, line) == high) return;
  line_levels_ ^= 1u << line;
  edge(line, high);
}

void Exti::edge(unsigned line, bool rising) {
  const std::uint32_t enabled = stored(rising ? kRtsr : kFtsr);
  if (!bit(enabled, line)) return;
  set_bits(kPr, 1u << line);
  update_irqs();
}

void Exti::reset() {
  reset_registers();
  update_irqs();
}

static_assert(std::size(kOutputs) == Exti::kOutputCount);

InterruptOutput* Exti::interrupt_output(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOutputs); ++i)
    if (kOutputs[i].name == name) return &outputs_[i];
  return nullptr;
}

void Exti::update_irqs() {
  const std::uint32_t active = stored(kPr) & stored(kImr);
  for (std::size_t i = 0; i < std::size(kOutputs); ++i) outputs_[i].set((active & kOutputs[i].lines) != 0);
}

}  // namespace vboard
