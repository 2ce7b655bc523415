/*
 * Turns strokes, presses and releases into timed contact changes on the board, and sums how long
 * each LED's pin stood high between two looks. A change of a key's held state starts a burst,
 * whose entries one scheduler event per key plays in turn. Pin changes come back through the
 * observer call and fill per-LED sums, which each brightness reading empties. All of it is
 * measured in simulated time, so nothing moves while the board stands still.
 */
#include "interactive_session.h"

#include <algorithm>
#include <stdexcept>

#include "board/chip.h"
#include "parts/board_pins.h"

namespace vboard {

InteractiveSession::InteractiveSession(Board& board, BounceSettings bounce)
    : board_(board),
      scheduler_(board.chip().scheduler),
      bouncer_(bounce),
      keys_(board_pins_with(PinRole::Key)),
      leds_(board_pins_with(PinRole::Led)) {
  // The per-key arrays have a fixed size, so another number of keys would leave slots unused or
  // index past them.
  if (keys_.size() != kKeys) throw std::logic_error("the interactive view expects four keys");
  for (std::size_t i = 0; i < kKeys; ++i) {
    release_[i] = scheduler_.create([this, i](SimTime) {
      held_[i] = false;
      start_burst(i, false);
    });
    bursts_[i].event = scheduler_.create([this, i](SimTime) { play(i); });
  }
  level_.assign(leds_.size(), PinLevel::Floating);
  since_.assign(leds_.size(), board_.now());
  lit_.assign(leds_.size(), 0);
  driven_.assign(leds_.size(), 0);
  measured_from_ = board_.now();
  board_.add_pin_observer(*this);
}

void InteractiveSession::stroke(std::size_t index) {
  if (index >= kKeys) return;
  if (!held_[index]) {
    held_[index] = true;
    start_burst(index, true);
  }
  // Arming again moves the release: strokes at 0 and 100 ms let go at 250 ms, not 150.
  scheduler_.arm(release_[index], board_.now() + kStroke);
}

void InteractiveSession::press(std::size_t index) {
  if (index >= kKeys) return;
  // A release still pending from a stroke would otherwise lift the key while it is meant to stay
  // down.
  scheduler_.disarm(release_[index]);
  if (held_[index]) return;
  held_[index] = true;
  start_burst(index, true);
}

void InteractiveSession::release(std::size_t index) {
  if (index >= kKeys) return;
  scheduler_.disarm(release_[index]);
  if (!held_[index]) return;
  held_[index] = false;
  start_burst(index, false);
}

void InteractiveSession::reset() { board_.chip().pull_reset_pin(); }

void InteractiveSession::start_burst(std::size_t index, bool pressed) {
  Burst& b = bursts_[index];
  // Without bounce the pattern is the single offset 0: one clean change, made at once.
  b.pattern = bouncer_.bounces() ? bouncer_.next(keys_[index]) : BouncePattern{0};
  b.next = 0;
  b.start = scheduler_.now();
  b.pressed = pressed;
  play(index);
}

// Sets the contact as the burst's next entry says and arms the one after.
void InteractiveSession::play(std::size_t index) {
  Burst& b = bursts_[index];
  if (b.next >= b.pattern.size()) return;
  // Even entries set the state asked for, odd ones the opposite. Three entries on a press give
  // closed, open, closed; on a release open, closed, open.
  const bool closed = (b.next % 2 == 0) == b.pressed;
  board_.set_key(keys_[index], closed);
  if (++b.next < b.pattern.size()) scheduler_.arm(b.event, b.start + b.pattern[b.next]);
}

void InteractiveSession::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  const auto it = std::find(leds_.begin(), leds_.end(), pin);
  if (it == leds_.end()) return;
  const auto i = static_cast<std::size_t>(it - leds_.begin());
  // A look empties the sums but leaves since_ alone, so time before the last look must be cut off
  // here or it would count twice.
  const SimTime from = std::max(since_[i], measured_from_);
  if (when > from) {
    if (level_[i] == PinLevel::High) lit_[i] += when - from;
    if (level_[i] != PinLevel::Floating) driven_[i] += when - from;
  }
  level_[i] = level;
  since_[i] = when;
}

std::vector<double> InteractiveSession::take_brightness() {
  const SimTime now = board_.now();
  const SimDuration span = now - measured_from_;
  std::vector<double> out(leds_.size());
  for (std::size_t i = 0; i < leds_.size(); ++i) {
    // The stretch since the last pin change is not in the sums yet. An LED high for 11 ms of a 33
    // ms span gives about 0.33.
    SimDuration lit = lit_[i], driven = driven_[i];
    const SimTime from = std::max(since_[i], measured_from_);
    if (now > from) {
      if (level_[i] == PinLevel::High) lit += now - from;
      if (level_[i] != PinLevel::Floating) driven += now - from;
    }
    // Two looks at the same instant, as while paused, have no span to divide by; the present level
    // answers instead.
    if (span == 0) out[i] = level_[i] == PinLevel::Floating ? -1.0 : level_[i] == PinLevel::High ? 1.0 : 0.0;
    else if (driven == 0) out[i] = -1.0;
    else out[i] = static_cast<double>(lit) / static_cast<double>(span);
    lit_[i] = 0;
    driven_[i] = 0;
  }
  measured_from_ = now;
  return out;
}

}  // namespace vboard
