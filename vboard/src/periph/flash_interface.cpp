// FLASH interface behaviour: the prefetch status follows its enable at once
// (the model has no fetch in flight), KEYR's unlock sequence, and the check of
// the wait states against SYSCLK. Programming, erasing and option bytes are
// reported as unmodelled.
#include "periph/flash_interface.h"

#include <string>

#include "common/clock_tree.h"

namespace vboard {

using namespace flash;

FlashInterface::FlashInterface(Diagnostics& diagnostics, const ClockTree* clocks)
    : RegisterBlock("FLASH", kRegisters, diagnostics), FlashTiming(0, false), clocks_(clocks) {
  update_fetch_timing();
  if (clocks_) clocks_->on_change([this] { check_wait_states(); });
}

void FlashInterface::reset() {
  reset_registers();
  key_stage_ = 0;
  update_fetch_timing();
}

bool FlashInterface::accept_write(const RegisterRow& reg, const RegisterWrite&) {
  if (reg.offset == kCr && locked()) {
    report_warning("CR written while locked; ignored");
    return false;
  }
  return true;
}

void FlashInterface::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  switch (reg.offset) {
    case kAcr: {
      const std::uint32_t latency = update.after & kLatencyMask;
      if (latency > 2) report_warning("ACR LATENCY " + std::to_string(latency) + " is reserved");
      store(kAcr, (update.after & ~kPrftbs) | ((update.after & kPrftbe) ? kPrftbs : 0));
      update_fetch_timing();
      check_wait_states();
      break;
    }
    case kKeyr: write_key(update.access.value); break;
    case kOptKeyr: report_unmodelled("option byte unlocking (OPTKEYR) is not modelled"); break;
    case kCr:
      if (update.after & kOperations)
        report_unmodelled("programming and erasing (CR PG/PER/MER/OPTPG/OPTER/STRT) are not modelled");
      break;
    default: break;
  }
}

// KEY1 then KEY2 unlocks CR; a wrong key locks it until reset.
void FlashInterface::write_key(std::uint32_t key) {
  if (key_stage_ == 0 && key == kKey1) {
    key_stage_ = 1;
  } else if (key_stage_ == 1 && key == kKey2) {
    clear_bits(kCr, kLock);
    key_stage_ = 0;
  } else {
    key_stage_ = 2;
  }
}

// Zero wait states serve up to 24 MHz, one up to 48 MHz, two up to 72 MHz.
void FlashInterface::check_wait_states() {
  if (!clocks_ || clocks_->sysclk_period() == 0) return;
  const std::uint64_t hz = kQuantaPerSecond / clocks_->sysclk_period();
  const unsigned needed = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
  if (latency() < needed)
    report_warning(std::to_string(latency()) + " wait states at SYSCLK " + std::to_string(hz) + " Hz (needs " +
                   std::to_string(needed) + ")");
}

}  // namespace vboard
