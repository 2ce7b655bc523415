// EXTI register decode. PR is write-1-to-clear and clearing a pending bit also
// clears its SWIER bit; SWIER sets a pending bit on a 0->1 write.
#include "core/diagnostics.h"
#include "periph/exti.h"
#include "periph/register_access.h"

namespace vboard {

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
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "EXTI: write to reserved offset " + hex(w.offset, 2));
      return;
  }
  update_irqs();
}

}  // namespace vboard
