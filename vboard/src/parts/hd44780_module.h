// The board's 16x2 character display module: an HD44780 controller wired to
// seven pins of one GPIO port (on this board PC0-PC3 for D7-D4, PC10 EN,
// PC11 RW, PC12 RS: the board pin table). It hears the pins' levels, drives
// D4-D7 during a read, holds RS, RW and the data lines up with the
// controller's pull-ups, and leaves EN to float. It powers up with the board
// and is not reset by the chip.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "common/pin_level.h"
#include "parts/board_part.h"
#include "parts/hd44780_bus.h"
#include "parts/hd44780_controller.h"

namespace vboard {

class Diagnostics;
class GpioPort;
class Scheduler;

class Hd44780Module final : public PinObserver, public BoardPart {
 public:
  using ScreenObserver = std::function<void(const Hd44780Screen&, SimTime)>;
  // Pin numbers on the port, in Hd44780Line order (RS, RW, EN, D4-D7).
  using Pins = std::array<std::uint8_t, kHd44780Lines>;

  // The module's pins from the board pin table; throws std::logic_error when
  // the table lacks one or spreads them over two ports.
  static Pins board_pins(std::uint8_t& port);

  // Attaches to `pins` of `port` and powers up at the scheduler's time.
  Hd44780Module(GpioPort& port, const Pins& pins, Scheduler& scheduler, Diagnostics& diagnostics);
  Hd44780Module(const Hd44780Module&) = delete;
  Hd44780Module& operator=(const Hd44780Module&) = delete;

  const Hd44780Controller& controller() const { return controller_; }
  const Hd44780Bus& bus() const { return bus_; }
  Hd44780Screen screen() const { return controller_.screen(); }
  // Hears the text shown now, stamped with the power-up time (so add
  // observers before the run), then every change of it.
  void add_screen_observer(ScreenObserver observer);
  using WriteObserver = std::function<void(const Hd44780Write&)>;
  // Hears every byte the controller takes from the bus (about 20 a second for
  // calendar_clock); the module keeps none of them.
  void add_write_observer(WriteObserver observer) { write_observers_.push_back(std::move(observer)); }

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

 private:
  void drive(std::optional<std::uint8_t> nibble);

  GpioPort& port_;
  Pins pins_;
  // Pin number on the port -> its line (Hd44780Line), kNoLine for the port's other pins.
  static constexpr std::uint8_t kNoLine = 0xFF;
  std::array<std::uint8_t, 16> line_of_pin_;
  Hd44780Controller controller_;
  Hd44780Bus bus_;
  std::vector<ScreenObserver> screen_observers_;
  std::vector<WriteObserver> write_observers_;
  SimTime powered_at_;
};

}  // namespace vboard
