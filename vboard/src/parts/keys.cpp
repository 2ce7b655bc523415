#include "parts/keys.h"

#include <stdexcept>

#include "board/chip.h"
#include "parts/board_pins.h"
#include "periph/gpio.h"

namespace vboard {

bool Keys::is_key(PinId pin) {
  const BoardPin* p = board_pin(pin);
  return p && p->role == PinRole::Key;
}

void Keys::start() {
  for (const KeyHold& hold : holds_) {
    if (!is_key(hold.pin)) throw std::invalid_argument(hold.pin.name() + " is not a key of the board");
    const PinId pin = hold.pin;
    const auto press = chip_.scheduler.create([this, pin](SimTime) { set(pin, true); });
    const auto release = chip_.scheduler.create([this, pin](SimTime) { set(pin, false); });
    chip_.scheduler.arm(press, hold.start);
    chip_.scheduler.arm(release, hold.start + hold.length);
  }
}

void Keys::set(PinId pin, bool pressed) {
  const BoardPin* p = board_pin(pin);
  const ExternalDrive rest = p ? p->at_rest : ExternalDrive::PullUp;
  chip_.port(static_cast<char>('A' + pin.port)).set_external(pin.pin, pressed ? ExternalDrive::StrongLow : rest);
}

}  // namespace vboard
