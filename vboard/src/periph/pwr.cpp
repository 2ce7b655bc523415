// PWR register decode. CR: LPDS, PDDS, CWUF and CSBF (write 1, read 0), PVDE,
// PLS, DBP. CSR: WUF, SBF, PVDO (read-only), EWUP.
#include "periph/pwr.h"

#include "core/diagnostics.h"
#include "periph/register_access.h"

namespace vboard {

namespace {
constexpr std::uint32_t kLpds = 1u << 0, kPdds = 1u << 1, kCwuf = 1u << 2, kCsbf = 1u << 3, kPvde = 1u << 4,
                        kPlsMask = 7u << 5;
constexpr std::uint32_t kCrStored = kLpds | kPdds | kPvde | kPlsMask | Pwr::kCrDbp;
constexpr std::uint32_t kWuf = 1u << 0, kSbf = 1u << 1, kEwup = 1u << 8;
}  // namespace

std::uint32_t Pwr::read(std::uint32_t offset, unsigned size) {
  const std::uint32_t reg = offset & ~3u;
  const std::uint32_t word = reg == kCr ? cr_ : reg == kCsr ? csr_ : 0;
  return extract_read(word, offset, size);
}

void Pwr::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  if (w.offset == kCr) {
    const std::uint32_t v = w.merged(cr_);
    if (v & kCwuf) csr_ &= ~kWuf;
    if (v & kCsbf) csr_ &= ~kSbf;
    cr_ = v & kCrStored;
    if (cr_ & kPvde)
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "PWR: programmable voltage detector (CR PVDE) is not modelled");
  } else if (w.offset == kCsr) {
    csr_ = (csr_ & (kWuf | kSbf)) | (w.merged(csr_) & kEwup);
    if (csr_ & kEwup)
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "PWR: wake-up pin (CSR EWUP) is not modelled");
  } else {
    diagnostics_.report(Diagnostics::Kind::Unmodelled, "PWR: write to reserved offset " + hex(w.offset, 2));
  }
}

void Pwr::reset() {
  cr_ = 0;
  csr_ = 0;
}

}  // namespace vboard
