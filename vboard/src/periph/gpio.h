// One GPIO port (A..E): configuration (CRL/CRH), input and output data
// (IDR/ODR), atomic set/reset (BSRR/BRR) and the configuration lock (LCKR).
// Each pin's level is resolved from what the chip drives (from its mode, the
// output register or a peripheral's alternate-function output) and what the
// board attaches to it.
//
// Register map in gpio_registers.h, the side effects of register accesses in
// gpio_registers.cpp, pin resolution in gpio.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/register_block.h"
#include "common/pin_level.h"
#include "periph/gpio_registers.h"

namespace vboard {

class Diagnostics;
class Scheduler;

// What the board connects to a pin, besides the chip.
enum class ExternalDrive : std::uint8_t {
  None,
  PullUp,      // weak, to VDD
  PullDown,    // weak, to ground
  StrongLow,   // e.g. a pressed key to ground
  StrongHigh,  // e.g. an external push-pull driver
};

// A peripheral's output towards a pin. `driven` false: the peripheral does not
// drive it (output disabled), so the pin is left to the board.
struct AltOutput {
  bool driven = false;
  bool high = false;
  bool operator==(const AltOutput&) const = default;
};

class GpioPort;

// Hears changes of a port's input data register (EXTI, timer inputs).
class PinInputListener {
 public:
  virtual ~PinInputListener() = default;
  virtual void on_input_change(PinId pin, bool high, SimTime when) = 0;
  // Whether a change of `pin` can make a difference to this listener now.
  // A listener that answers false for some pins announces every change of
  // its answer, so that the drivers of those pins can hold back their changes.
  virtual bool hears(PinId pin) const {
    (void)pin;
    return true;
  }

 protected:
  // Tells every port this listens to that hears() may answer differently.
  void announce_hearing_change();

 private:
  friend class GpioPort;
  std::vector<GpioPort*> ports_;  // the ports this listens to
};

// A peripheral that may leave the pins it drives behind the present while no
// one hears them (no observer on their port, no listener that hears them):
// the port brings it up to date before it is read, written or its level is
// asked for, and tells it when hearing changes.
class DeferredPinDriver {
 public:
  virtual ~DeferredPinDriver() = default;
  // True while the pins it drives may lag behind the present. A port checks
  // its count of deferring drivers and asks its drivers only when it is not
  // zero.
  bool deferring() const { return deferring_; }
  // Its outputs as they are now, given to the ports without telling anyone
  // (set_alternate_output_unheard).
  virtual void bring_up_to_date() = 0;
  // An observer or listener of port `port` was added, or a listener's hears()
  // or a pin's contention there changed.
  virtual void on_hearing_change(std::uint8_t port) = 0;

 protected:
  // Starts or stops deferring. The ports it was added to keep count, so that
  // a port no driver defers for passes over its drivers at once.
  void set_deferring(bool on);

 private:
  friend class GpioPort;
  bool deferring_ = false;  // changed only through set_deferring(), which keeps the ports' count
  std::vector<GpioPort*> ports_;  // the ports it was added to
};

// The debug port's hold on a pin (AFIO MAPR SWJ_CFG): while held, the pin is
// a debug input with its own pull, whatever the port's configuration.
enum class DebugPin : std::uint8_t { Released, PullUp, PullDown, Floating };

enum class PinMode : std::uint8_t {
  Analog,
  InputFloating,
  InputPull,  // pull-up when the ODR bit is 1, pull-down when 0
  OutputPushPull,
  OutputOpenDrain,
  AltPushPull,
  AltOpenDrain,
};

class GpioPort final : public RegisterBlock {
  friend class PinInputListener;
  friend class DeferredPinDriver;

 public:
  // `port`: 0 = A ... 4 = E. The scheduler stamps level changes with its time.
  GpioPort(std::uint8_t port, Scheduler& scheduler, Diagnostics& diagnostics);
  GpioPort(const GpioPort&) = delete;
  GpioPort& operator=(const GpioPort&) = delete;

  static constexpr std::uint32_t kCrl = gpio::kCrl, kCrh = gpio::kCrh, kIdr = gpio::kIdr, kOdr = gpio::kOdr,
                                 kBsrr = gpio::kBsrr, kBrr = gpio::kBrr, kLckr = gpio::kLckr;

  std::uint8_t port() const { return port_; }

  // Board side of a pin.
  void set_external(std::uint8_t pin, ExternalDrive drive);
  // Several pins, one after the other as given, as set_external() for each
  // in turn; the deferred drivers are brought up to date and told of a
  // change of contention once for them all.
  struct PinDrive {
    std::uint8_t pin;
    ExternalDrive drive;
  };
  void set_external(std::span<const PinDrive> drives);
  ExternalDrive external(std::uint8_t pin) const { return pins_[pin].external; }

  // A peripheral output for `pin`, identified by `source` (one per output
  // signal). It reaches the pin only while the pin is in an alternate-function
  // output mode; two sources driving one pin at once are reported. `when` is
  // the time of the change (at or before the scheduler's now()).
  void set_alternate_output(std::uint8_t pin, const void* source, AltOutput output, SimTime when);
  // The same, from a deferred driver catching up: the pin's level and IDR
  // change now without telling observers or listeners, for none hears it.
  void set_alternate_output_unheard(std::uint8_t pin, const void* source, AltOutput output);

  // A function outside the port that takes the pin whatever its configuration
  // (the tamper pin PC13 under the backup domain's control): `output` driven
  // is a push-pull output, not driven an input; no output gives the pin back
  // to the port. A port reset leaves it alone.
  void set_override(std::uint8_t pin, std::optional<AltOutput> output, SimTime when);

  // The debug port takes or releases a pin; a port reset leaves this alone.
  void set_debug_pin(std::uint8_t pin, DebugPin use);
  bool held_by_debug_port(std::uint8_t pin) const { return (debug_pins_ >> pin) & 1u; }

  PinLevel level(std::uint8_t pin) const {
    bring_drivers_up_to_date();
    return pins_[pin].level;
  }
  PinMode mode(std::uint8_t pin) const { return modes_[pin]; }
  std::uint16_t input_data() const {
    bring_drivers_up_to_date();
    return idr_;
  }
  std::uint16_t output_data() const { return static_cast<std::uint16_t>(stored(kOdr)); }

  void add_observer(PinObserver& observer);
  void add_input_listener(PinInputListener& listener);
  void add_deferred_driver(DeferredPinDriver& driver);
  // Whether a change of `pin` reaches anyone: an observer of the port, a
  // listener that hears the pin, or the report of a contested pin.
  bool heard(std::uint8_t pin) const;
  // A listener's hears() may answer differently: the deferred drivers re-decide.
  void hearing_changed();

  // Accesses see the deferred drivers' pins as they are now.
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) override;

  // RCC APB2RSTR IOPxRST: registers to reset values, lock released.
  void reset() override;

 private:
  struct AltSource {
    const void* source;
    AltOutput output;
  };
  struct Pin {
    ExternalDrive external = ExternalDrive::None;
    std::vector<AltSource> alternates;
    std::optional<AltOutput> override;
    DebugPin debug = DebugPin::Released;
    PinLevel level = PinLevel::Floating;
  };

  // gpio_registers.cpp: side effects of register accesses.
  std::uint32_t live_value(const RegisterRow& reg) const override;
  void on_read(const RegisterRow& reg) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  // IDR follows a deferring driver's pins with time alone.
  bool depends_on_time(const RegisterRow& reg) const override;
  void write_config(std::uint32_t offset, std::uint32_t before, std::uint32_t after);
  void write_lock(std::uint32_t value);

  // gpio.cpp: behaviour.
  static PinMode mode_of(std::uint32_t nibble);
  // The modes of the pins of CRL or CRH (`offset`) whose nibbles are set in
  // `nibbles`, from the stored register.
  void decode_modes(std::uint32_t offset, std::uint32_t nibbles = 0xFFFF'FFFFu);
  // `pin_mode` is mode(pin), which the caller needs too.
  PinLevel resolve(std::uint8_t pin, PinMode pin_mode);
  // The one place that recomputes pin levels and IDR and tells observers and
  // listeners: of the pins in `pins`, the ones whose own inputs changed (a
  // register write changes them all). `tell` false: no one hears these pins.
  void refresh(SimTime when, std::uint16_t pins = 0xFFFF, bool tell = true);
  AltSource& alternate_of(std::uint8_t pin, const void* source);
  // The search alone (null if `source` has no entry): all a pin's every change needs.
  AltSource* find_alternate(std::uint8_t pin, const void* source) {
    for (AltSource& s : pins_[pin].alternates)
      if (s.source == source) return &s;
    return nullptr;
  }
  void change_alternate_output(std::uint8_t pin, AltSource& s, AltOutput output, SimTime when);
  bool follows_alternate(std::uint8_t pin, PinMode pin_mode) const;
  // Inlined into set_alternate_output, its one caller, on every edge of a pin
  // that follows its alternate output.
  [[gnu::always_inline]] inline void take_level(std::uint8_t pin, PinLevel level, SimTime when);
  void bring_drivers_up_to_date() const {
    if (deferring_drivers_ != 0) bring_deferring_drivers_up_to_date();
  }
  void bring_deferring_drivers_up_to_date() const;
  bool contested(std::uint8_t pin) const;
  AltOutput alternate(std::uint8_t pin);
  std::string pin_name(std::uint8_t pin) const;

  std::uint8_t port_;
  Scheduler& scheduler_;

  std::uint16_t idr_ = 0;
  std::uint16_t lock_bits_ = 0;   // LCKR[15:0]
  bool locked_ = false;           // LCKK active
  unsigned lock_stage_ = 0;       // progress through the key sequence
  std::uint16_t lock_candidate_ = 0;
  bool lock_read_pending_ = false;  // first read after locking shows LCKK = 0

  std::array<Pin, 16> pins_;
  std::uint16_t debug_pins_ = 0;  // the pins whose debug is not Released
  std::array<PinMode, 16> modes_{};  // decoded from CRL/CRH at each store of them
  bool refreshing_ = false;
  std::uint16_t refresh_pending_ = 0;  // pins to recompute in the pass to come
  // The pins that follow their one driving alternate output, as refresh()
  // last found them: a change of that output's level alone is their level.
  std::uint16_t following_ = 0;
  std::vector<PinObserver*> observers_;
  // Each listener with the pins it hears, asked again whenever a listener
  // announces a change of its answers: a change reaches only those who hear it.
  struct Listening {
    PinInputListener* listener;
    std::uint16_t pins;
  };
  void listeners_hearing_changed();
  std::vector<Listening> listeners_;
  std::uint16_t listened_pins_ = 0;  // the union of the listeners' pins
  std::vector<DeferredPinDriver*> drivers_;
  unsigned deferring_drivers_ = 0;  // of drivers_, those deferring now
};

}  // namespace vboard
