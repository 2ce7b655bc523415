/*
 * Holds the control block's own registers and gathers fault causes. The recorders OR their bits
 * into the fault status, so earlier causes stay set beside new ones.
 */
#include "core/scb.h"

#include "core/nvic.h"

namespace vboard {

Scb::Scb(Nvic& nvic, Diagnostics& diagnostics) : nvic_(nvic), diagnostics_(diagnostics) { reset(); }

void Scb::reset() {
  vtor_ = 0;
  scr_ = 0;
  ccr_ = 1u << 9;  // STKALIGN: exception frames are 8-byte aligned
  cfsr_ = 0;
  hfsr_ = 0;
  mmfar_ = 0;
  bfar_ = 0;
  for (auto& d : debug_) d = 0;
}

void Scb::record_bus_fault(std::uint32_t address, bool precise) {
  if (precise) {
    // The address and its valid bit are set together; an imprecise fault leaves both untouched.
    cfsr_ |= kPreciserr | kBfarvalid;
    bfar_ = address;
  } else {
    cfsr_ |= kImpreciserr;
  }
}

void Scb::record_instruction_bus_fault() { cfsr_ |= kIbuserr; }

void Scb::record_usage_fault(std::uint32_t cfsr_bit) { cfsr_ |= cfsr_bit; }

}  // namespace vboard
