/*
 * Records fault causes in the status registers and resets the block, including demcr_, which is
 * held outside the register storage.
 */
#include "core_peripherals/scb.h"

namespace vboard {

Scb::Scb(Nvic& nvic, Diagnostics& diagnostics)
    : RegisterBlock("SCB", scb::kRegisters, diagnostics), nvic_(nvic) {}

void Scb::reset() {
  reset_registers();
  demcr_ = 0;
}

void Scb::record_bus_fault(std::uint32_t address, bool precise) {
  if (precise) {
    set_bits(scb::kCfsr, kPreciserr | kBfarvalid);
    store(scb::kBfar, address);
  } else {
    // No address is stored here, so BFAR keeps its earlier value.
    set_bits(scb::kCfsr, kImpreciserr);
  }
}

void Scb::record_instruction_bus_fault() { set_bits(scb::kCfsr, kIbuserr); }

void Scb::record_usage_fault(std::uint32_t cfsr_bit) { set_bits(scb::kCfsr, cfsr_bit); }

}  // namespace vboard
