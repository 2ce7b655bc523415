/*
 * Turns timed holds of keys into presses and releases on GPIO pins. At start the holds are merged
 * into separate presses, each armed as two scheduler events; a hold added during the run presses
 * at once and arms only its release. Both paths change one count per pin, and the key is down
 * while that count is above zero.
 */
#include "parts/keys.h"

#include <algorithm>
#include <stdexcept>

#include "board/chip.h"
#include "parts/board_pins.h"
#include "periph/gpio.h"

namespace vboard {

bool Keys::is_key(PinId pin) {
  const BoardPin* p = board_pin(pin);
  return p && p->role == PinRole::Key;
}

std::vector<KeyPress> key_presses(const std::vector<KeyHold>& holds) {
  std::vector<KeyPress> spans;
  spans.reserve(holds.size());
  for (const KeyHold& h : holds)
    if (h.length != 0) spans.push_back({h.pin, h.start, h.start + h.length});
  const auto key_of = [](const KeyPress& p) { return p.pin.port * 16 + p.pin.pin; };
  std::sort(spans.begin(), spans.end(), [&](const KeyPress& a, const KeyPress& b) {
    return key_of(a) != key_of(b) ? key_of(a) < key_of(b) : a.start < b.start;
  });
  std::vector<KeyPress> presses;
  for (const KeyPress& s : spans) {
    // Holds 10-20 and 20-30 become 10-30; a further hold 22-25 leaves the end at 30.
    if (!presses.empty() && presses.back().pin == s.pin && s.start <= presses.back().end) {
      presses.back().end = std::max(presses.back().end, s.end);
    } else {
      presses.push_back(s);
    }
  }
  return presses;
}

void Keys::start() {
  // Every hold is checked before the first event is armed.
  for (const KeyHold& hold : holds_)
    if (!is_key(hold.pin)) throw std::invalid_argument(hold.pin.name() + " is not a key of the board");
  for (const KeyPress& p : key_presses(holds_)) {
    const PinId pin = p.pin;
    const auto press = chip_.scheduler.create([this, pin](SimTime) { this->press(pin, +1); });
    const auto release = chip_.scheduler.create([this, pin](SimTime) { this->press(pin, -1); });
    chip_.scheduler.arm(press, p.start);
    chip_.scheduler.arm(release, p.end);
  }
}

void Keys::hold_for(PinId pin, SimDuration length) {
  if (!is_key(pin)) throw std::invalid_argument(pin.name() + " is not a key of the board");
  if (length == 0) return;
  const SimTime now = chip_.scheduler.now();
  // Compared by subtraction so the sum cannot overflow; a hold that is too long ends at kNever.
  const SimTime end = length > kNever - now ? kNever : now + length;
  press(pin, +1);
  const auto release = chip_.scheduler.create([this, pin](SimTime) { press(pin, -1); });
  chip_.scheduler.arm(release, end);
}

void Keys::press(PinId pin, int by) {
  // Two overlapping holds take the count through 1, 2, 1, 0; only the last step releases the key.
  int& down = down_[pin.pin & 15];
  down = std::max(0, down + by);
  set(pin, down > 0);
}

void Keys::set(PinId pin, bool pressed) {
  const BoardPin* p = board_pin(pin);
  const ExternalDrive rest = p ? p->at_rest : ExternalDrive::PullUp;
  chip_.port_of(pin).set_external(pin.pin, pressed ? ExternalDrive::StrongLow : rest);
}

}  // namespace vboard
