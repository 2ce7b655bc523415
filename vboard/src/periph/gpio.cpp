// Pin resolution: what the chip drives (from the pin's mode) combined with what
// the board attaches. Strong drivers beat pulls; two strong drivers that
// disagree are reported and the board's wins (a key or an external driver is
// stiffer than the pin's output stage); a pin nobody drives or pulls floats.
#include "periph/gpio.h"

#include <bit>
#include <optional>

#include "bus/register_access.h"
#include "common/diagnostics.h"
#include "time/scheduler.h"

namespace vboard {

GpioPort::GpioPort(std::uint8_t port, Scheduler& scheduler, Diagnostics& diagnostics)
    : RegisterBlock(std::string("GPIO") + static_cast<char>('A' + port), gpio::kRegisters,
                    diagnostics),
      port_(port),
      scheduler_(scheduler) {
  reset();
}

std::string GpioPort::pin_name(std::uint8_t pin) const { return PinId{port_, pin}.name(); }

namespace {

std::uint16_t pin_bit(std::uint8_t pin) { return static_cast<std::uint16_t>(1u << pin); }

}  // namespace

PinMode GpioPort::mode_of(std::uint32_t nibble) {
  const std::uint32_t mode = nibble & 3u;
  const std::uint32_t cnf = (nibble >> 2) & 3u;
  if (mode == 0) {
    static constexpr PinMode kInput[4] = {PinMode::Analog, PinMode::InputFloating, PinMode::InputPull,
                                          PinMode::InputFloating};
    return kInput[cnf];
  }
  static constexpr PinMode kOutput[4] = {PinMode::OutputPushPull, PinMode::OutputOpenDrain, PinMode::AltPushPull,
                                         PinMode::AltOpenDrain};
  return kOutput[cnf];
}

void GpioPort::decode_modes(std::uint32_t offset, std::uint32_t nibbles) {
  const std::uint32_t config = stored(offset);
  const unsigned first = offset == kCrl ? 0 : 8;
  for (std::uint32_t rest = nibbles; rest != 0;) {
    const unsigned i = static_cast<unsigned>(std::countr_zero(rest)) / 4;
    modes_[first + i] = mode_of(field(config, 4 * i, 4));
    rest &= ~(0xFu << (4 * i));
  }
}

void GpioPort::set_external(std::uint8_t pin, ExternalDrive drive) {
  const PinDrive one{pin, drive};
  set_external(std::span(&one, 1));
}

// Each pin resolves by itself, in the order given, so observers hear the
// changes as they would from one call per pin. Who hears the pins depends
// only on their contention, so the drivers re-decide once, at the end.
void GpioPort::set_external(std::span<const PinDrive> drives) {
  bring_drivers_up_to_date();
  bool contention_changed = false;
  for (const PinDrive& d : drives) {
    const bool was_contested = contested(d.pin);
    pins_[d.pin].external = d.drive;
    refresh(scheduler_.now(), pin_bit(d.pin));
    contention_changed |= contested(d.pin) != was_contested;
  }
  if (contention_changed) hearing_changed();
}

// The entry of `source` in `pin`'s list, added (not driving) if it had none.
GpioPort::AltSource& GpioPort::alternate_of(std::uint8_t pin, const void* source) {
  if (AltSource* s = find_alternate(pin, source)) return *s;
  return pins_[pin].alternates.emplace_back(AltSource{source, AltOutput{}});
}

// What refresh() does for one pin whose level is known without resolving:
// observers told, IDR updated (the input buffer is on in an alternate mode),
// listeners told; a change they make in turn is folded in as refresh() does.
void GpioPort::take_level(std::uint8_t pin, PinLevel level, SimTime when) {
  if (level == pins_[pin].level) return;
  refreshing_ = true;
  pins_[pin].level = level;
  for (PinObserver* o : observers_) o->on_pin_change(PinId{port_, pin}, level, when);
  const bool high = level == PinLevel::High;
  idr_ = static_cast<std::uint16_t>(high ? idr_ | pin_bit(pin) : idr_ & ~pin_bit(pin));
  if (listened_pins_ & pin_bit(pin))
    for (const Listening& l : listeners_)
      if (l.pins & pin_bit(pin)) l.listener->on_input_change(PinId{port_, pin}, high, when);
  refreshing_ = false;
  if (refresh_pending_ != 0) refresh(when, 0);
}

// A pin that follows its one driving output (follows_alternate) takes the
// new level directly; anything else is resolved again.
void GpioPort::set_alternate_output(std::uint8_t pin, const void* source, AltOutput output, SimTime when) {
  AltSource* found = find_alternate(pin, source);
  AltSource& s = found ? *found : alternate_of(pin, source);
  if (s.output == output) return;
  if (output.driven && s.output.driven && (following_ & pin_bit(pin)) && !refreshing_) {
    s.output = output;
    take_level(pin, output.high ? PinLevel::High : PinLevel::Low, when);
    return;
  }
  change_alternate_output(pin, s, output, when);
}

// Only a change of `driven` can change whether the pin is contested.
void GpioPort::change_alternate_output(std::uint8_t pin, AltSource& s, AltOutput output, SimTime when) {
  if (s.output.driven == output.driven) {
    s.output = output;
    refresh(when, pin_bit(pin));
    return;
  }
  const bool was_contested = contested(pin);
  s.output = output;
  refresh(when, pin_bit(pin));
  if (contested(pin) != was_contested) hearing_changed();
}

void GpioPort::set_alternate_output_unheard(std::uint8_t pin, const void* source, AltOutput output) {
  AltSource& s = alternate_of(pin, source);
  if (s.output == output) return;
  s.output = output;
  refresh(scheduler_.now(), pin_bit(pin), false);
}

// ---- Deferred drivers and who hears the pins ------------------------------

void PinInputListener::announce_hearing_change() {
  for (GpioPort* port : ports_) port->listeners_hearing_changed();
}

void GpioPort::listeners_hearing_changed() {
  listened_pins_ = 0;
  for (Listening& l : listeners_) {
    l.pins = 0;
    for (std::uint8_t pin = 0; pin < 16; ++pin)
      if (l.listener->hears(PinId{port_, pin})) l.pins = static_cast<std::uint16_t>(l.pins | pin_bit(pin));
    listened_pins_ = static_cast<std::uint16_t>(listened_pins_ | l.pins);
  }
  hearing_changed();
}

void DeferredPinDriver::set_deferring(bool on) {
  if (on == deferring_) return;
  deferring_ = on;
  for (GpioPort* port : ports_) port->deferring_drivers_ += on ? 1u : -1u;
}

void GpioPort::add_deferred_driver(DeferredPinDriver& driver) {
  drivers_.push_back(&driver);
  driver.ports_.push_back(this);
  if (driver.deferring()) ++deferring_drivers_;
}

void GpioPort::add_observer(PinObserver& observer) {
  bring_drivers_up_to_date();
  observers_.push_back(&observer);
  hearing_changed();
}

void GpioPort::add_input_listener(PinInputListener& listener) {
  bring_drivers_up_to_date();
  listeners_.push_back(Listening{&listener, 0});
  listener.ports_.push_back(this);
  listeners_hearing_changed();
}

// Driven by two outputs, or by an output against the board: each change
// may be reported, at its own time.
bool GpioPort::contested(std::uint8_t pin) const {
  const ExternalDrive e = pins_[pin].external;
  if (e == ExternalDrive::StrongLow || e == ExternalDrive::StrongHigh) return true;
  unsigned drivers = 0;
  for (const AltSource& s : pins_[pin].alternates) drivers += s.output.driven ? 1 : 0;
  return drivers > 1;
}

bool GpioPort::heard(std::uint8_t pin) const {
  return !observers_.empty() || (listened_pins_ & pin_bit(pin)) != 0 || contested(pin);
}

void GpioPort::hearing_changed() {
  for (DeferredPinDriver* d : drivers_) d->on_hearing_change(port_);
}

void GpioPort::bring_deferring_drivers_up_to_date() const {
  for (DeferredPinDriver* d : drivers_)
    if (d->deferring()) d->bring_up_to_date();
}

std::uint32_t GpioPort::read(std::uint32_t offset, unsigned size) {
  bring_drivers_up_to_date();
  return RegisterBlock::read(offset, size);
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  bring_drivers_up_to_date();
  RegisterBlock::write(offset, value, size);
}

std::uint32_t GpioPort::peek(std::uint32_t offset, unsigned size) {
  bring_drivers_up_to_date();
  return RegisterBlock::peek(offset, size);
}

bool GpioPort::depends_on_time(const RegisterRow& reg) const {
  if (reg.offset == kIdr && deferring_drivers_ != 0) return true;
  return RegisterBlock::depends_on_time(reg);
}

void GpioPort::set_override(std::uint8_t pin, std::optional<AltOutput> output, SimTime when) {
  if (pins_[pin].override == output) return;
  pins_[pin].override = output;
  refresh(when, pin_bit(pin));
}

void GpioPort::set_debug_pin(std::uint8_t pin, DebugPin use) {
  if (pins_[pin].debug == use) return;
  pins_[pin].debug = use;
  debug_pins_ = static_cast<std::uint16_t>(use == DebugPin::Released ? debug_pins_ & ~pin_bit(pin)
                                                                     : debug_pins_ | pin_bit(pin));
  refresh(scheduler_.now(), pin_bit(pin));
}

AltOutput GpioPort::alternate(std::uint8_t pin) {
  const std::vector<AltSource>& list = pins_[pin].alternates;
  if (list.size() == 1) return list.front().output.driven ? list.front().output : AltOutput{};
  AltOutput result;
  unsigned drivers = 0;
  for (const AltSource& s : pins_[pin].alternates) {
    if (!s.output.driven) continue;
    if (drivers++ == 0) result = s.output;
  }
  if (drivers > 1)
    diagnostics().report(Diagnostics::Kind::Warning, pin_name(pin) + ": two peripheral outputs drive the pin at once");
  return result;
}

PinLevel GpioPort::resolve(std::uint8_t pin, PinMode pin_mode) {
  // Each drive is kNone, or 0 / 1 for low / high.
  constexpr std::int8_t kNone = -1;
  std::int8_t chip_strong = kNone, chip_weak = kNone, board_strong = kNone, board_weak = kNone;
  const Pin& p = pins_[pin];
  const auto out = static_cast<std::int8_t>(bit(stored(kOdr), pin));
  if (p.debug != DebugPin::Released) [[unlikely]] {
    // A debug input: only its pull counts.
    if (p.debug == DebugPin::PullUp) chip_weak = 1;
    if (p.debug == DebugPin::PullDown) chip_weak = 0;
  } else if (p.override) [[unlikely]] {
    // Taken by a function outside the port: its configuration does not count.
    if (p.override->driven) chip_strong = p.override->high;
  } else {
    switch (pin_mode) {
      case PinMode::Analog:
      case PinMode::InputFloating: break;
      case PinMode::InputPull: chip_weak = out; break;
      case PinMode::OutputPushPull: chip_strong = out; break;
      case PinMode::OutputOpenDrain:
        if (!out) chip_strong = 0;
        break;
      case PinMode::AltPushPull: {
        const AltOutput a = alternate(pin);
        if (a.driven) chip_strong = a.high;
        break;
      }
      case PinMode::AltOpenDrain: {
        const AltOutput a = alternate(pin);
        if (a.driven && !a.high) chip_strong = 0;
        break;
      }
    }
  }
  switch (p.external) {
    case ExternalDrive::None: break;
    case ExternalDrive::PullUp: board_weak = 1; break;
    case ExternalDrive::PullDown: board_weak = 0; break;
    case ExternalDrive::StrongLow: board_strong = 0; break;
    case ExternalDrive::StrongHigh: board_strong = 1; break;
  }
  auto level_of = [](std::int8_t high) { return high ? PinLevel::High : PinLevel::Low; };
  if (chip_strong != kNone && board_strong != kNone) {
    if (chip_strong != board_strong)
      diagnostics().report(Diagnostics::Kind::Warning,
                          pin_name(pin) + ": the chip drives " + (chip_strong ? "high" : "low") +
                              " while the board drives " + (board_strong ? "high" : "low"));
    return level_of(board_strong);
  }
  if (chip_strong != kNone) return level_of(chip_strong);
  if (board_strong != kNone) return level_of(board_strong);
  // The board's resistor is stiffer than the internal 40 kOhm pull.
  if (board_weak != kNone) return level_of(board_weak);
  if (chip_weak != kNone) return level_of(chip_weak);
  return PinLevel::Floating;
}

// An alternate push-pull pin, not taken by the debug port or an outside
// function, with one peripheral output driving it and nothing strong on the
// board side: resolve() gives it that output's level, whatever the level.
bool GpioPort::follows_alternate(std::uint8_t pin, PinMode pin_mode) const {
  const Pin& p = pins_[pin];
  if (pin_mode != PinMode::AltPushPull || p.debug != DebugPin::Released || p.override) return false;
  if (p.external == ExternalDrive::StrongLow || p.external == ExternalDrive::StrongHigh) return false;
  unsigned drivers = 0;
  for (const AltSource& a : p.alternates) drivers += a.output.driven ? 1 : 0;
  return drivers == 1;
}


// A listener may change this port again (a break input switching a timer
// output); such a nested change is folded into another pass here. Only the
// pins in the mask are visited, lowest first.
void GpioPort::refresh(SimTime when, std::uint16_t pins, bool tell) {
  refresh_pending_ = static_cast<std::uint16_t>(refresh_pending_ | pins);
  if (refreshing_) return;
  refreshing_ = true;
  while (refresh_pending_ != 0) {
    const std::uint16_t mask = refresh_pending_;
    refresh_pending_ = 0;
    // A pin outside the mask has its inputs as before, so its level and IDR bit too.
    std::uint16_t idr = static_cast<std::uint16_t>(idr_ & ~mask);
    for (std::uint16_t rest = mask; rest != 0; rest &= static_cast<std::uint16_t>(rest - 1)) {
      const auto pin = static_cast<std::uint8_t>(std::countr_zero(rest));
      const PinMode pin_mode = mode(pin);
      const PinLevel level = resolve(pin, pin_mode);
      following_ = static_cast<std::uint16_t>(follows_alternate(pin, pin_mode) ? following_ | pin_bit(pin)
                                                                              : following_ & ~pin_bit(pin));
      // The input buffer is off in analog mode; a floating input reads 0.
      const bool input_buffer =
          pins_[pin].override || pins_[pin].debug != DebugPin::Released || pin_mode != PinMode::Analog;
      if (level == PinLevel::High && input_buffer) idr = static_cast<std::uint16_t>(idr | (1u << pin));
      if (level == pins_[pin].level) continue;
      pins_[pin].level = level;
      if (tell)
        for (PinObserver* o : observers_) o->on_pin_change(PinId{port_, pin}, level, when);
    }
    const std::uint16_t changed = idr ^ idr_;
    idr_ = idr;
    if (!tell) continue;
    for (std::uint16_t rest = changed & listened_pins_; rest != 0; rest &= static_cast<std::uint16_t>(rest - 1)) {
      const auto pin = static_cast<std::uint8_t>(std::countr_zero(rest));
      for (const Listening& l : listeners_)
        if (l.pins & pin_bit(pin)) l.listener->on_input_change(PinId{port_, pin}, bit(idr, pin), when);
    }
  }
  refreshing_ = false;
}

}  // namespace vboard
