// Deferral: a timer whose periods repeat exactly, with nothing in them that
// software or a listener could see, needs no events. Its counter is computed
// from the anchor anyway; its outputs are stepped only when a port is looked
// at, the whole periods in between skipped by moving the anchor. As soon as a
// pin is heard, a register is written or a period would change something, it
// schedules its events as before, from the state it has caught up to.
#include "bus/register_access.h"
#include "periph/timer.h"

namespace vboard {

using namespace tim;

// From the anchor (just after an event, or a start) every counter period is
// the same as the one before: edge-aligned and internally clocked, the update
// event loads nothing new and sets no new flag, every compare flag a match
// would set is set, and each reference is a function of the count alone.
bool Timer::repeats_periods() const {
  if (!counting_internally() || centre_aligned() || (cr1_ & kOpm)) return false;
  if (anchor_count_ > arr_active_) return false;  // still on the way to 0xFFFF
  if (stage_.next_edge() != kNever || inputs_.next_event() != kNever) return false;
  if (stored(kPsc) != psc_active_ || stored(kArr) != arr_active_) return false;
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (stored(kCcr1 + 4 * ch) != ccr_active_[ch]) return false;
  const std::uint32_t sr = stored(kSr);
  if (!(sr & kUpdate) && !(cr1_ & kUdis)) return false;
  if (config_.advanced && (rcr() != 0 || repetition_ != 0 || (bdtr() & kAoe) || dead_time(bdtr()) != 0)) return false;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!is_output(ch)) continue;
    if (ccr_active_[ch] <= arr_active_ && !(sr & (kCc1 << ch))) return false;
    if (cmp_[ch] != comparison(ch, anchor_count_)) return false;
    switch (oc_mode(ch)) {
      case OcMode::Frozen: break;
      case OcMode::Pwm1:
        if (ref_[ch] != cmp_[ch]) return false;
        break;
      case OcMode::Pwm2:
        if (ref_[ch] == cmp_[ch]) return false;
        break;
      case OcMode::ForceActive:
        if (!ref_[ch]) return false;
        break;
      case OcMode::ForceInactive:
        if (ref_[ch]) return false;
        break;
      default: return false;  // a match sets or toggles the reference
    }
    const bool pair_on = config_.advanced && bit(stored(kCcer), 4 * ch + kCcE) && bit(stored(kCcer), 4 * ch + kCcNE);
    if (pair_on && !stage_.settled(ch, ref_[ch])) return false;
  }
  return true;
}

// A pin once heard stays heard until hearing, routing or what the outputs
// drive changes: while it is, the answer is kept. (Kept too long, it would
// only keep the timer stepping, which shows the same as deferring.)
bool Timer::outputs_heard() {
  if (outputs_heard_) return true;
  outputs_heard_ = find_outputs_heard();
  return outputs_heard_;
}

bool Timer::find_outputs_heard() const {
  const unsigned present = stage_.outputs_present();
  for (unsigned i = 0; i < present; ++i) {
    const auto& pin = stage_.pin(i);
    if (!outputs_[i].driven || !pin || pin->port >= ports_.size() || !ports_[pin->port]) continue;
    if (ports_[pin->port]->heard(pin->pin)) return true;
  }
  return false;
}

// The state after whole periods is the state now: only the anchor moves.
bool Timer::skip_whole_periods(SimTime t) {
  if (!repeats_periods()) return false;
  const std::uint64_t period_ticks = arr_active_ + 1ull;
  const std::uint64_t periods = ticks_until(t) / period_ticks;
  if (periods == 0) return false;
  anchor_time_ += ticks_duration(periods * period_ticks);
  return true;
}

void Timer::push_outputs_unheard() {
  for (unsigned i = 0; i < kOutputs; ++i) {
    const auto& pin = stage_.pin(i);
    if (pin && pin->port < ports_.size() && ports_[pin->port])
      ports_[pin->port]->set_alternate_output_unheard(pin->pin, &outputs_[i], outputs_[i]);
  }
}

void Timer::bring_up_to_date() {
  if (deferring()) advance_to(scheduler_.now());
}

void Timer::set_deferral(bool on) {
  if (on == deferral_) return;
  deferral_ = on;
  if (advancing_) return;
  advance_to(scheduler_.now());  // a deferring timer's pins to the present, told to no one
  reschedule();
}

// Heard or not, the pins are brought to the present first: the changes before
// now were heard by no one. Hearing on a port none of its outputs is routed
// to changes nothing here (the display's data lines, driven in every status
// read, are on port C).
void Timer::on_hearing_change(std::uint8_t port) {
  outputs_heard_ = false;
  if (advancing_) return;
  if (port >= 8 || !(stage_.routed_ports() & (1u << port))) return;
  advance_to(scheduler_.now());
  reschedule();
}

bool Timer::hears(PinId pin) const {
  return pin.port < heard_pins_.size() && (heard_pins_[pin.port] & (1u << pin.pin)) != 0;
}

}  // namespace vboard
