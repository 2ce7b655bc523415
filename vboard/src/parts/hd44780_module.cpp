/*
 * Joins the display controller and its bus to the GPIO port. Pin changes pass through a
 * pin-to-line table to the bus, which works the controller; nibbles the controller puts out return
 * through drive() as external levels on the port. Screen changes and bytes written are passed on
 * to the registered observers.
 */
#include "parts/hd44780_module.h"

#include <stdexcept>

#include "parts/board_pins.h"
#include "periph/gpio.h"
#include "time/scheduler.h"

namespace vboard {

namespace {
constexpr std::size_t kFirstDataLine = static_cast<std::size_t>(Hd44780Line::D4);
// The table's role of each line, in Hd44780Line order.
constexpr PinRole kRoles[kHd44780Lines] = {PinRole::DisplayRs, PinRole::DisplayRw, PinRole::DisplayEn,
                                           PinRole::DisplayD4, PinRole::DisplayD5, PinRole::DisplayD6,
                                           PinRole::DisplayD7};
}  // namespace

// The first line, RS, sets the port, and the other six must share it. With the present table that
// is port 2 and pins 12, 11, 10, 3, 2, 1, 0.
Hd44780Module::Pins Hd44780Module::board_pins(std::uint8_t& port) {
  Pins pins{};
  for (std::size_t i = 0; i < kHd44780Lines; ++i) {
    const std::vector<PinId> found = board_pins_with(kRoles[i]);
    if (found.size() != 1) throw std::logic_error("board pin table: one pin per display line expected");
    if (i == 0) port = found[0].port;
    if (found[0].port != port) throw std::logic_error("board pin table: the display's lines span two ports");
    pins[i] = found[0].pin;
  }
  return pins;
}

Hd44780Module::Hd44780Module(GpioPort& port, const Pins& pins, Scheduler& scheduler, Diagnostics& diagnostics)
    : port_(port), pins_(pins), bus_(controller_, scheduler, diagnostics), powered_at_(scheduler.now()) {
  line_of_pin_.fill(kNoLine);
  for (std::size_t i = 0; i < pins_.size(); ++i) line_of_pin_[pins_[i]] = static_cast<std::uint8_t>(i);
  // The lists are read at each call, so observers added after construction are heard too.
  controller_.on_screen_change([this](const Hd44780Screen& screen, SimTime when) {
    for (const ScreenObserver& o : screen_observers_) o(screen, when);
  });
  bus_.connect_data_drive([this](std::optional<std::uint8_t> nibble, SimTime) { drive(nibble); });
  bus_.on_write([this](const Hd44780Write& w) {
    for (const WriteObserver& o : write_observers_) o(w);
  });
  controller_.power_on(powered_at_);
  // Pull-ups go on before the levels are read below, so the bus starts from lines already held. EN
  // is left out: pulled high, it would look like a strobe in progress.
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    if (static_cast<Hd44780Line>(i) != Hd44780Line::En) port_.set_external(pins_[i], ExternalDrive::PullUp);
  }
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    const PinLevel level = port_.level(pins_[i]);
    bus_.set_line(static_cast<Hd44780Line>(i),
                  level == PinLevel::Floating ? std::nullopt : std::optional<bool>(level == PinLevel::High),
                  powered_at_);
  }
  // Attached last, so the bus has its starting levels before it hears any change.
  port_.add_observer(*this);
}

void Hd44780Module::add_screen_observer(ScreenObserver observer) {
  // Called before the move, which may leave `observer` empty.
  observer(controller_.screen(), powered_at_);
  screen_observers_.push_back(std::move(observer));
}

void Hd44780Module::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  const std::uint8_t line = pin.pin < line_of_pin_.size() ? line_of_pin_[pin.pin] : kNoLine;
  if (line == kNoLine) return;
  // Floating stays distinct from low, because the bus reads it high on every line but E.
  bus_.set_line(static_cast<Hd44780Line>(line),
                level == PinLevel::Floating ? std::nullopt : std::optional<bool>(level == PinLevel::High), when);
}

// D7 carries bit 3 of the nibble, D4 bit 0; D4 changes first.
void Hd44780Module::drive(std::optional<std::uint8_t> nibble) {
  // For nibble 0x8, D7 is driven high and D4 to D6 low. Without a nibble the lines return to the
  // pull-ups set at construction, not to None.
  std::array<GpioPort::PinDrive, 4> drives;
  for (std::size_t bit = 0; bit < 4; ++bit) {
    drives[bit].pin = pins_[kFirstDataLine + bit];
    drives[bit].drive = !nibble                   ? ExternalDrive::PullUp
                        : ((*nibble >> bit) & 1) ? ExternalDrive::StrongHigh
                                                 : ExternalDrive::StrongLow;
  }
  port_.set_external(drives);
}

}  // namespace vboard
