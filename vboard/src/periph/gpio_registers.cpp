// GPIO register side effects: CRL/CRH keep the nibbles of locked pins and
// report configurations without effect, ODR, BSRR and BRR move the output
// data, LCKR runs its key sequence. A write refreshes the pins it changed.
#include <bit>

#include "bus/register_access.h"
#include "common/diagnostics.h"
#include "periph/gpio.h"
#include "time/scheduler.h"

namespace vboard {

using namespace gpio;

std::uint32_t GpioPort::live_value(const RegisterRow& reg) const {
  if (reg.offset == kIdr) return idr_;
  // LCKR: the first read after locking shows LCKK = 0.
  return lock_bits_ | (locked_ && !lock_read_pending_ ? kLckk : 0);
}

void GpioPort::on_read(const RegisterRow& reg) {
  if (reg.offset == kLckr && locked_) lock_read_pending_ = false;
}

void GpioPort::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  const std::uint32_t odr_before = stored(kOdr);
  std::uint16_t pins = 0;  // the pins whose configuration or output bit changed
  switch (reg.offset) {
    case kCrl:
    case kCrh: {
      write_config(reg.offset, update.before, update.after);
      const unsigned first = reg.offset == kCrl ? 0 : 8;
      for (std::uint32_t changed = update.before ^ stored(reg.offset); changed != 0;) {
        const unsigned nibble = static_cast<unsigned>(std::countr_zero(changed)) / 4;
        pins = static_cast<std::uint16_t>(pins | (1u << (first + nibble)));
        changed &= ~(0xFu << (4 * nibble));
      }
      break;
    }
    case kOdr: pins = static_cast<std::uint16_t>(update.before ^ update.after); break;
    case kBsrr: {
      const std::uint32_t set = update.access.ones() & 0xFFFF;
      const std::uint32_t clear = update.access.ones() >> 16;
      store(kOdr, (stored(kOdr) & ~clear) | set);  // set wins for a pin named in both halves
      pins = static_cast<std::uint16_t>(odr_before ^ stored(kOdr));
      break;
    }
    case kBrr:
      clear_bits(kOdr, update.access.ones());
      pins = static_cast<std::uint16_t>(odr_before ^ stored(kOdr));
      break;
    case kLckr: write_lock(update.after); return;
    default: return;
  }
  // A pin resolves from its own configuration, output bit and what drives it
  // from outside; the others cannot change.
  if (pins != 0) refresh(scheduler_.now(), pins);
}

namespace {

// Whether any of the eight nibbles of `word` is `nibble` (the zero-field test
// on word ^ nibble repeated in every field).
bool any_nibble_is(std::uint32_t word, std::uint32_t nibble) {
  const std::uint32_t x = word ^ (nibble * 0x1111'1111u);
  return ((x - 0x1111'1111u) & ~x & 0x8888'8888u) != 0;
}

}  // namespace

void GpioPort::write_config(std::uint32_t offset, std::uint32_t before, std::uint32_t after) {
  const unsigned half = offset == kCrl ? 0 : 1;
  std::uint32_t keep = 0;  // nibbles of locked pins
  if (locked_)
    for (unsigned i = 0; i < 8; ++i)
      if (bit(lock_bits_, half * 8 + i)) keep |= 0xFu << (4 * i);
  const std::uint32_t reg = (before & keep) | (after & ~keep);
  store(offset, reg);
  decode_modes(offset, before ^ reg);
  for (std::uint32_t held = (debug_pins_ >> (half * 8)) & 0xFFu; held != 0; held &= held - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(held));
    if (field(reg, 4 * i, 2) != 0)
      diagnostics().report(Diagnostics::Kind::Warning,
                           pin_name(static_cast<std::uint8_t>(half * 8 + i)) +
                               ": configured as an output while the debug port holds it (AFIO MAPR SWJ_CFG); "
                               "no effect until released");
  }
  if (!any_nibble_is(reg, 0xC)) return;
  for (unsigned i = 0; i < 8; ++i)
    if (field(reg, 4 * i, 4) == 0xC)  // input mode, CNF = 11
      diagnostics().report(Diagnostics::Kind::Warning, pin_name(static_cast<std::uint8_t>(half * 8 + i)) +
                                                           ": reserved input configuration (CNF 11); read as floating");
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
  reset_registers();
  decode_modes(kCrl);
  decode_modes(kCrh);
  lock_bits_ = 0;
  locked_ = false;
  lock_stage_ = 0;
  lock_candidate_ = 0;
  lock_read_pending_ = false;
  refresh(scheduler_.now());
}

}  // namespace vboard
