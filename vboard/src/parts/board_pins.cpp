#include "parts/board_pins.h"

#include <array>

namespace vboard {

namespace {

constexpr std::uint8_t kPortA = 0, kPortB = 1, kPortC = 2;

constexpr BoardPin kBoardPins[] = {
    // The LED bank, PB8..PB15.
    {{kPortB, 8}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 9}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 10}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 11}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 12}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 13}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 14}, PinRole::Led, ExternalDrive::None},
    {{kPortB, 15}, PinRole::Led, ExternalDrive::None},
    // The keys, PA0..PA3, each to ground with a pull-up.
    {{kPortA, 0}, PinRole::Key, ExternalDrive::PullUp},
    {{kPortA, 1}, PinRole::Key, ExternalDrive::PullUp},
    {{kPortA, 2}, PinRole::Key, ExternalDrive::PullUp},
    {{kPortA, 3}, PinRole::Key, ExternalDrive::PullUp},
    // The display module's bus: data lines in reverse order, then EN, RW, RS.
    // The module holds its own pull-ups; without it nothing is on these pins.
    {{kPortC, 0}, PinRole::DisplayD7, ExternalDrive::None},
    {{kPortC, 1}, PinRole::DisplayD6, ExternalDrive::None},
    {{kPortC, 2}, PinRole::DisplayD5, ExternalDrive::None},
    {{kPortC, 3}, PinRole::DisplayD4, ExternalDrive::None},
    {{kPortC, 10}, PinRole::DisplayEn, ExternalDrive::None},
    {{kPortC, 11}, PinRole::DisplayRw, ExternalDrive::None},
    {{kPortC, 12}, PinRole::DisplayRs, ExternalDrive::None},
    // The tamper pin, where the RTC can put its alarm or second pulse.
    {{kPortC, 13}, PinRole::Test, ExternalDrive::None},
};

}  // namespace

std::span<const BoardPin> board_pin_table() { return kBoardPins; }

// Looked up at every pin change the board relays: by port and pin at once.
const BoardPin* board_pin(PinId pin) {
  constexpr std::size_t kPorts = 8;
  static const auto index = [] {
    std::array<std::array<const BoardPin*, 16>, kPorts> by_pin{};
    for (const BoardPin& p : kBoardPins) by_pin[p.pin.port][p.pin.pin] = &p;
    return by_pin;
  }();
  return pin.port < kPorts && pin.pin < 16 ? index[pin.port][pin.pin] : nullptr;
}

std::vector<PinId> board_pins_with(PinRole role) {
  std::vector<PinId> pins;
  for (const BoardPin& p : kBoardPins)
    if (p.role == role) pins.push_back(p.pin);
  return pins;
}

std::string pin_range_name(PinRole role, std::string_view separator) {
  const std::vector<PinId> pins = board_pins_with(role);
  if (pins.empty()) return "";
  if (pins.size() == 1) return pins.front().name();
  return pins.front().name() + std::string(separator) + pins.back().name();
}

std::optional<PinId> parse_pin_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 4 || name[0] != 'P' || name[1] < 'A' || name[1] > 'E') return std::nullopt;
  unsigned number = 0;
  for (char c : name.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 15 || (name.size() == 4 && name[2] == '0')) return std::nullopt;
  return PinId{static_cast<std::uint8_t>(name[1] - 'A'), static_cast<std::uint8_t>(number)};
}

PinLevel level_at_rest(ExternalDrive drive) {
  switch (drive) {
    case ExternalDrive::PullUp:
    case ExternalDrive::StrongHigh: return PinLevel::High;
    case ExternalDrive::PullDown:
    case ExternalDrive::StrongLow: return PinLevel::Low;
    case ExternalDrive::None: break;
  }
  return PinLevel::Floating;
}

}  // namespace vboard
