// GPIO register decode: CRL/CRH (4 bits per pin, locked pins keep theirs),
// IDR (read-only), ODR, BSRR and BRR (write-only, set wins over reset), LCKR
// with its key sequence.
#include "core/diagnostics.h"
#include "periph/gpio.h"
#include "periph/register_access.h"
#include "time/scheduler.h"

namespace vboard {

namespace {
constexpr std::uint32_t kLckk = 1u << 16;
constexpr std::uint32_t kConfigReset = 0x4444'4444;  // every pin a floating input
}  // namespace

std::uint32_t GpioPort::read(std::uint32_t offset, unsigned size) {
  return extract_read(read_register(offset & ~3u), offset, size);
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  // BSRR and BRR act on the bytes written; the others merge.
  if (w.offset == kBsrr || w.offset == kBrr) {
    write_register(w.offset, w.ones());
  } else if (w.offset == kLckr) {
    write_register(w.offset, w.merged(lock_bits_));  // no read: reads are part of the key sequence
  } else {
    write_register(w.offset, w.merged(read_register(w.offset)));
  }
}

std::uint32_t GpioPort::read_register(std::uint32_t offset) {
  switch (offset) {
    case kCrl: return crl_;
    case kCrh: return crh_;
    case kIdr: return idr_;
    case kOdr: return odr_;
    case kLckr: {
      const bool show = locked_ && !lock_read_pending_;
      if (locked_) lock_read_pending_ = false;
      return lock_bits_ | (show ? kLckk : 0);
    }
    default: return 0;  // BSRR, BRR write-only; reserved
  }
}

void GpioPort::write_register(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCrl: write_config(0, value); break;
    case kCrh: write_config(1, value); break;
    case kIdr: break;  // read-only
    case kOdr: odr_ = static_cast<std::uint16_t>(value); break;
    case kBsrr: {
      const std::uint16_t set = static_cast<std::uint16_t>(value);
      const std::uint16_t clear = static_cast<std::uint16_t>(value >> 16);
      odr_ = static_cast<std::uint16_t>((odr_ & ~clear) | set);  // set wins for a pin named in both halves
      break;
    }
    case kBrr: odr_ = static_cast<std::uint16_t>(odr_ & ~value); break;
    case kLckr: write_lock(value); return;
    default:
      diagnostics_.report(Diagnostics::Kind::Unmodelled, name_ + ": write to reserved offset " + hex(offset, 2));
      return;
  }
  refresh(scheduler_.now());
}

void GpioPort::write_config(unsigned half, std::uint32_t value) {
  std::uint32_t& reg = half == 0 ? crl_ : crh_;
  std::uint32_t keep = 0;  // nibbles of locked pins
  for (unsigned i = 0; i < 8; ++i)
    if (locked_ && bit(lock_bits_, half * 8 + i)) keep |= 0xFu << (4 * i);
  reg = (reg & keep) | (value & ~keep);
  for (unsigned i = 0; i < 8; ++i)
    if (held_by_debug_port(static_cast<std::uint8_t>(half * 8 + i)) && field(reg, 4 * i, 2) != 0)
      diagnostics_.report(Diagnostics::Kind::Warning,
                          pin_name(static_cast<std::uint8_t>(half * 8 + i)) +
                              ": configured as an output while the debug port holds it (AFIO MAPR SWJ_CFG); "
                              "no effect until released");
  for (unsigned i = 0; i < 8; ++i)
    if (field(reg, 4 * i, 4) == 0xC)  // input mode, CNF = 11
      diagnostics_.report(Diagnostics::Kind::Warning,
                          pin_name(static_cast<std::uint8_t>(half * 8 + i)) + ": reserved input configuration (CNF 11); read as floating");
}

// Lock key sequence: write LCKK=1, LCKK=0, LCKK=1 with the same LCK[15:0];
// the next read shows LCKK=0, later ones LCKK=1. Any other write restarts it.
void GpioPort::write_lock(std::uint32_t value) {
  if (locked_) return;
  const std::uint16_t bits = static_cast<std::uint16_t>(value);
  const bool key = (value & kLckk) != 0;
  lock_bits_ = bits;
  const bool same = bits == lock_candidate_;
  switch (lock_stage_) {
    case 1: lock_stage_ = (!key && same) ? 2 : key ? 1 : 0; break;
    case 2:
      if (key && same) {
        locked_ = true;
        lock_read_pending_ = true;
        lock_stage_ = 0;
        return;
      }
      lock_stage_ = key ? 1 : 0;
      break;
    default: lock_stage_ = key ? 1 : 0; break;
  }
  lock_candidate_ = bits;
}

void GpioPort::reset() {
  crl_ = crh_ = kConfigReset;
  odr_ = 0;
  lock_bits_ = 0;
  locked_ = false;
  lock_stage_ = 0;
  lock_candidate_ = 0;
  lock_read_pending_ = false;
  refresh(scheduler_.now());
}

}  // namespace vboard
