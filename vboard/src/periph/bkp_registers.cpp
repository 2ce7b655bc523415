// BKP register decode. 16-bit registers on 32-bit boundaries. DR1-DR10 are
// read/write, and hold 0 while TEF is set. RTCCR: CAL, CCO, ASOE, ASOS. CR:
// TPE, TPAL. CSR: CTE and CTI write-only (1 clears TEF, TIF), TPIE
// read/write, TEF and TIF read-only. Offset 0x00 and the data registers of
// the larger parts (from 0x40) are reserved here.
#include "core/diagnostics.h"
#include "periph/bkp.h"
#include "periph/pwr.h"
#include "periph/register_access.h"
#include "time/scheduler.h"

namespace vboard {

namespace {
constexpr std::uint32_t kDrEnd = Bkp::kDr1 + 4 * Bkp::kDataRegisters;
bool is_data(std::uint32_t offset) { return offset >= Bkp::kDr1 && offset < kDrEnd; }
unsigned data_index(std::uint32_t offset) { return (offset - Bkp::kDr1) / 4; }
}  // namespace

std::uint32_t Bkp::read(std::uint32_t offset, unsigned size) {
  return extract_read(read_register(offset & ~3u), offset, size);
}

std::uint32_t Bkp::read_register(std::uint32_t offset) const {
  if (is_data(offset)) return data_[data_index(offset)];
  switch (offset) {
    case kRtccr: return rtccr_;
    case kCr: return cr_;
    case kCsr: return csr_;
    default: return 0;
  }
}

void Bkp::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  if (!is_data(w.offset) && w.offset != kRtccr && w.offset != kCr && w.offset != kCsr) {
    diagnostics_.report(Diagnostics::Kind::Unmodelled, "BKP: write to reserved offset " + hex(w.offset, 2));
    return;
  }
  if (!pwr_.backup_write_enabled()) {
    diagnostics_.report(Diagnostics::Kind::Warning,
                        "BKP: write ignored: backup domain is write-protected (PWR CR DBP clear)");
    return;
  }
  // CTE and CTI act on the bits written as 1; the rest merge.
  const std::uint32_t current = w.offset == kCsr ? (csr_ & kTpie) : read_register(w.offset);
  write_register(w.offset, w.merged(current) & 0xFFFFu);
}

void Bkp::write_register(std::uint32_t offset, std::uint32_t value) {
  if (is_data(offset)) {
    if (csr_ & kTef) {
      diagnostics_.report(Diagnostics::Kind::Warning,
                          "BKP: data register write ignored: held in reset after a tamper event (CSR TEF set)");
      return;
    }
    data_[data_index(offset)] = static_cast<std::uint16_t>(value);
    return;
  }
  switch (offset) {
    case kRtccr:
      rtccr_ = value & (kCalMask | kCco | kAsoe | kAsos);
      if (rtccr_ & kCalMask)
        diagnostics_.report(Diagnostics::Kind::Unmodelled, "BKP: RTC clock calibration (RTCCR CAL) is not modelled");
      if (rtccr_ & kCco)
        diagnostics_.report(Diagnostics::Kind::Unmodelled,
                            "BKP: calibration clock output on the tamper pin (RTCCR CCO) is not modelled");
      if ((rtccr_ & kAsoe) && (cr_ & kTpe))
        diagnostics_.report(Diagnostics::Kind::Warning, "BKP: RTCCR ASOE has no effect while tamper detection is on (CR TPE)");
      update_tamper_pin(scheduler_.now());
      break;
    case kCr: {
      const bool enabling = (value & kTpe) && !(cr_ & kTpe);
      cr_ = value & (kTpe | kTpal);
      update_tamper_pin(scheduler_.now());
      // Enabling detection with the pin already at its active level is an event.
      if (enabling && tamper_active(tamper_level_)) tamper_event();
      break;
    }
    case kCsr:
      if (value & kCte) csr_ &= ~kTef;
      if (value & kCti) csr_ &= ~kTif;
      csr_ = (csr_ & (kTef | kTif)) | (value & kTpie);
      update_irq();
      break;
    default: break;
  }
}

}  // namespace vboard
