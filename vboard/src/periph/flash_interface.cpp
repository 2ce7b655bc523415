// FLASH interface register decode and the wait-state check. ACR: LATENCY,
// HLFCYA, PRFTBE and PRFTBS (read-only, follows PRFTBE: the buffer switches at
// once since the model has no fetch in flight). KEYR unlocks CR; programming,
// erasing and option bytes are reported as unmodelled.
#include "periph/flash_interface.h"

#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "periph/register_access.h"

namespace vboard {

namespace {
constexpr std::uint32_t kLatencyMask = 7u, kHlfcya = 1u << 3, kPrftbe = 1u << 4, kPrftbs = 1u << 5;
constexpr std::uint32_t kAcrReset = kPrftbe | kPrftbs;
constexpr std::uint32_t kCrLock = 1u << 7, kCrOptwre = 1u << 9;
constexpr std::uint32_t kCrOperations = 0x77;  // PG, PER, MER, OPTPG, OPTER, STRT
constexpr std::uint32_t kCrStored = 0x1677;    // operations, LOCK, OPTWRE, ERRIE, EOPIE
constexpr std::uint32_t kSrErrorsEop = (1u << 2) | (1u << 4) | (1u << 5);  // PGERR, WRPRTERR, EOP: write 1 to clear
constexpr std::uint32_t kObrReset = 0x03FF'FFFC;  // read protection off, all user option bits erased
}  // namespace

FlashInterface::FlashInterface(Diagnostics& diagnostics, const ClockTree* clocks)
    : diagnostics_(diagnostics), clocks_(clocks) {
  reset();
  if (clocks_) clocks_->on_change([this] { check_wait_states(); });
}

void FlashInterface::reset() {
  acr_ = kAcrReset;
  cr_ = kCrLock;
  sr_ = 0;
  ar_ = 0;
  key_stage_ = 0;
}

std::uint32_t FlashInterface::read(std::uint32_t offset, unsigned size) {
  return extract_read(read_register(offset & ~3u), offset, size);
}

void FlashInterface::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  if (w.offset == kKeyr || w.offset == kOptKeyr || w.offset == kAr || w.offset == kSr) {
    write_register(w.offset, w.value);  // write-only or write-1-to-clear: no merge
  } else {
    write_register(w.offset, w.merged(read_register(w.offset)));
  }
}

std::uint32_t FlashInterface::read_register(std::uint32_t offset) const {
  switch (offset) {
    case kAcr: return acr_;
    case kSr: return sr_;
    case kCr: return cr_;
    case kObr: return kObrReset;
    case kWrpr: return 0xFFFF'FFFF;  // no page write-protected
    default: return 0;               // KEYR, OPTKEYR, AR are write-only
  }
}

void FlashInterface::write_register(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kAcr: {
      std::uint32_t latency = value & kLatencyMask;
      if (latency > 2) {
        diagnostics_.report(Diagnostics::Kind::Warning, "FLASH: ACR LATENCY " + std::to_string(latency) + " is reserved");
      }
      const bool prefetch = (value & kPrftbe) != 0;
      acr_ = latency | (value & (kHlfcya | kPrftbe)) | (prefetch ? kPrftbs : 0);
      check_wait_states();
      break;
    }
    case kKeyr:
      // KEY1 then KEY2 unlocks CR; a wrong key locks it until reset.
      if (key_stage_ == 0 && value == kKey1) {
        key_stage_ = 1;
      } else if (key_stage_ == 1 && value == kKey2) {
        cr_ &= ~kCrLock;
        key_stage_ = 0;
      } else {
        key_stage_ = 2;
      }
      break;
    case kOptKeyr:
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "FLASH: option byte unlocking (OPTKEYR) is not modelled");
      break;
    case kSr: sr_ &= ~(value & kSrErrorsEop); break;
    case kCr:
      if (cr_ & kCrLock) {
        diagnostics_.report(Diagnostics::Kind::Warning, "FLASH: CR written while locked; ignored");
        break;
      }
      cr_ = (value & kCrStored) | (cr_ & kCrOptwre);
      if (value & kCrOperations)
        diagnostics_.report(Diagnostics::Kind::Unmodelled, "FLASH: programming and erasing (CR PG/PER/MER/OPTPG/OPTER/STRT) are not modelled");
      break;
    case kAr:
      ar_ = value;
      break;
    default:
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "FLASH: write to reserved or read-only offset " + hex(offset, 2));
  }
}

// Zero wait states serve up to 24 MHz, one up to 48 MHz, two up to 72 MHz.
void FlashInterface::check_wait_states() {
  if (!clocks_ || clocks_->sysclk_period() == 0) return;
  const std::uint64_t hz = kQuantaPerSecond / clocks_->sysclk_period();
  const unsigned needed = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
  if (latency() < needed)
    diagnostics_.report(Diagnostics::Kind::Warning, "FLASH: " + std::to_string(latency()) + " wait states at SYSCLK " +
                                                        std::to_string(hz) + " Hz (needs " + std::to_string(needed) + ")");
}

}  // namespace vboard
