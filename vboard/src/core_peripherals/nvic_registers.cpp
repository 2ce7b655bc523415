// NVIC register decode onto the exception model. The set and clear banks of
// one kind read the same state; writing 1 acts, writing 0 has no effect.
#include "core_peripherals/nvic_registers.h"

#include "core_peripherals/nvic.h"

namespace vboard {

using namespace nvic;

namespace {
// First interrupt of a bank word at `offset`.
int first_irq(std::uint32_t offset) { return static_cast<int>((offset % kBankSpan) / 4 * 32); }
}  // namespace

NvicRegisters::NvicRegisters(Nvic& nvic, Diagnostics& diagnostics)
    : RegisterBlock("NVIC", kRegisters, diagnostics), nvic_(nvic) {}

// Builds the word from the exception model on each call, so it reflects changes made by lines and
// by exception entry and return.
std::uint32_t NvicRegisters::live_value(const RegisterRow& reg) const {
  std::uint32_t word = 0;
  if (reg.offset >= kIpr) {
    for (int i = 0; i < 4; ++i) {
      const int irq = static_cast<int>(reg.offset - kIpr) + i;
      // In IPR10 the bytes stand for interrupts 40 to 42; the fourth would be 43 and stays 0.
      if (irq < kIrqCount) word |= static_cast<std::uint32_t>(nvic_.priority(exc::FirstIrq + irq)) << (8 * i);
    }
    return word;
  }
  // Offset 0x104 gives bank 0x100 and first interrupt 32; the loop then ends after bit 10,
  // interrupt 42.
  const std::uint32_t bank = reg.offset - reg.offset % kBankSpan;
  const int first = first_irq(reg.offset);
  for (int bit = 0; bit < 32 && first + bit < kIrqCount; ++bit) {
    const int irq = first + bit;
    bool set = false;
    switch (bank) {
      case kIser:
      case kIcer: set = nvic_.enabled(irq); break;
      case kIspr:
      case kIcpr: set = nvic_.pending(exc::FirstIrq + irq); break;
      default: set = nvic_.active(exc::FirstIrq + irq); break;
    }
    if (set) word |= 1u << bit;
  }
  return word;
}

void NvicRegisters::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  if (reg.offset >= kIpr) {
    for (int i = 0; i < 4; ++i) {
      const int irq = static_cast<int>(reg.offset - kIpr) + i;
      // Only bytes with a lane set are passed on, so a byte write leaves the three neighbouring
      // priorities alone.
      if (irq < kIrqCount && ((update.access.lanes >> (8 * i)) & 0xFF) != 0)
        nvic_.set_priority(exc::FirstIrq + irq, static_cast<std::uint8_t>(update.after >> (8 * i)));
    }
    return;
  }
  const std::uint32_t bank = reg.offset - reg.offset % kBankSpan;
  const int first = first_irq(reg.offset);
  const std::uint32_t ones = update.access.ones();
  for (int bit = 0; bit < 32 && first + bit < kIrqCount; ++bit) {
    // Zero bits are skipped, so software can change one interrupt without reading the word first.
    if (!(ones & (1u << bit))) continue;
    const int irq = first + bit;
    switch (bank) {
      case kIser: nvic_.set_enabled(irq, true); break;
      case kIcer: nvic_.set_enabled(irq, false); break;
      case kIspr: nvic_.set_pending(exc::FirstIrq + irq, true); break;
      // set_pending keeps the interrupt pending while its line is high, so the source must be
      // lowered before this clear has effect.
      case kIcpr: nvic_.set_pending(exc::FirstIrq + irq, false); break;
      default: break;
    }
  }
}

}  // namespace vboard
