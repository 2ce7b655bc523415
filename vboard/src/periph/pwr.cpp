// PWR behaviour: CWUF and CSBF clear their CSR flags; the voltage detector and
// the wake-up pin are reported when enabled, as the board has neither.
#include "periph/pwr.h"

namespace vboard {

using namespace pwr;

Pwr::Pwr(Diagnostics& diagnostics) : RegisterBlock("PWR", kRegisters, diagnostics) {}

void Pwr::reset() { reset_registers(); }

void Pwr::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  if (reg.offset == kCr) {
    const std::uint32_t strobes = update.access.ones();
    if (strobes & kCwuf) clear_bits(kCsr, kWuf);
    if (strobes & kCsbf) clear_bits(kCsr, kSbf);
    if (update.after & kPvde) report_unmodelled("programmable voltage detector (CR PVDE) is not modelled");
  } else if (reg.offset == kCsr) {
    if (update.after & kEwup) report_unmodelled("wake-up pin (CSR EWUP) is not modelled");
  }
}

}  // namespace vboard
