// The board's pin table: every chip pin that something on the board is wired
// to, which part it belongs to, and what that part puts on the pin at rest.
// The board, its pin trace, the LED view and the command's pin names all read
// this one table; a part that joins the board adds its pins here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/pin_level.h"
#include "periph/gpio.h"

namespace vboard {

enum class PinRole : std::uint8_t {
  Led,  // the LED bank: lit when the pin is high
  Key,  // a key to ground with a pull-up: low while pressed
  // The display module's bus lines (parts/hd44780_module.h).
  DisplayRs,
  DisplayRw,
  DisplayEn,
  DisplayD4,
  DisplayD5,
  DisplayD6,
  DisplayD7,
  Test,  // a chip signal brought out to a test point, for watching (the tamper pin)
};

struct BoardPin {
  PinId pin;
  PinRole role;
  ExternalDrive at_rest;  // what the board puts on the pin while no one touches it
};

// In trace order: the order of the pin trace, the VCD file and observers' reset reports.
std::span<const BoardPin> board_pin_table();

// The row of `pin`; null when the board wires nothing to it.
const BoardPin* board_pin(PinId pin);
// The pins of one role, in table order.
std::vector<PinId> board_pins_with(PinRole role);
// "PA0"-style names of the first and last pin of a role, e.g. "PA0-PA3", for messages.
std::string pin_range_name(PinRole role, std::string_view separator);

// "PA0".."PE15": any pin of the chip's ports; nothing for other text.
std::optional<PinId> parse_pin_name(std::string_view name);

// The level a pin shows with the chip's pin a floating input: what the board alone gives it.
PinLevel level_at_rest(ExternalDrive drive);

}  // namespace vboard
