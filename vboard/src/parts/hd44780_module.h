// The board's 16x2 character display module: an HD44780 controller wired to
// one GPIO port, D4-D7 on PC3..PC0 (reverse order), EN on PC10, RW on PC11,
// RS on PC12. It hears the pins' levels, drives D4-D7 during a read, holds
// RS, RW and the data lines up with the controller's pull-ups, and leaves EN
// to float. It powers up with the board and is not reset by the chip.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "core/pin_level.h"
#include "parts/hd44780_bus.h"
#include "parts/hd44780_controller.h"

namespace vboard {

class Diagnostics;
class GpioPort;
class Scheduler;

class Hd44780Module final : public PinObserver {
 public:
  using ScreenObserver = std::function<void(const Hd44780Screen&, SimTime)>;

  // The module's lines on `port`, in Hd44780Line order.
  static constexpr std::array<std::uint8_t, kHd44780Lines> kPins = {12, 11, 10, 3, 2, 1, 0};

  // Attaches to `port` and powers up at the scheduler's time.
  Hd44780Module(GpioPort& port, Scheduler& scheduler, Diagnostics& diagnostics);
  Hd44780Module(const Hd44780Module&) = delete;
  Hd44780Module& operator=(const Hd44780Module&) = delete;

  const Hd44780Controller& controller() const { return controller_; }
  const Hd44780Bus& bus() const { return bus_; }
  Hd44780Screen screen() const { return controller_.screen(); }
  // Hears every change of the text shown, after the screen at power-up.
  void add_screen_observer(ScreenObserver observer);
  // Every byte the controller has taken from the bus, in order.
  const std::vector<Hd44780Write>& writes() const { return writes_; }

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

 private:
  void drive(std::optional<std::uint8_t> nibble);

  GpioPort& port_;
  Hd44780Controller controller_;
  Hd44780Bus bus_;
  std::vector<ScreenObserver> screen_observers_;
  std::vector<Hd44780Write> writes_;
  SimTime powered_at_;
};

}  // namespace vboard
