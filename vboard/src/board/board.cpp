/*
 * Joins the chip to the parts around it and runs one firmware image on them, mostly by forwarding
 * calls to one or the other. The constructor sets the resting pin drives and builds the parts;
 * load() fills the CPU and then starts the parts, after which run_until() moves virtual time on.
 * Pin changes travel from a GPIO port through one relay per observer, which filters them, to that
 * observer.
 */
#include "board/board.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "board/chip.h"
#include "image/elf_image.h"
#include "parts/board_parts.h"
#include "parts/board_pins.h"
#include "periph/gpio.h"

namespace vboard {
namespace {

const std::vector<PinId>& wired_pins() {
  static const std::vector<PinId> pins = [] {
    std::vector<PinId> p;
    for (const BoardPin& b : board_pin_table()) p.push_back(b.pin);
    return p;
  }();
  return pins;
}

}  // namespace

// Pin changes of the board pins, passed on to one of the board's observers
// (up to *until, as it stands at each change, when given).
class BoardPinRelay final : public PinObserver {
 public:
  BoardPinRelay(PinObserver& observer, const SimTime* until) : observer_(observer), until_(until) {
    // Builds one mask per port: PB8 to PB15 alone would give 0xFF00 at index 1.
    for (const BoardPin& b : board_pin_table())
      if (b.pin.port < wired_.size()) wired_[b.pin.port] = static_cast<std::uint16_t>(wired_[b.pin.port] | (1u << b.pin.pin));
  }
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override {
    if (pin.port >= wired_.size() || !((wired_[pin.port] >> pin.pin) & 1u)) return;
    // A change at exactly *until still passes. The pointer is read at each change, so what it
    // points to must live as long as changes can arrive.
    if (until_ && when > *until_) return;
    observer_.on_pin_change(pin, level, when);
  }

 private:
  PinObserver& observer_;
  const SimTime* until_;
  std::array<std::uint16_t, 8> wired_{};  // the board pins of each port, one bit each
};

Board::Board(const BoardOptions& options) : chip_(std::make_unique<Chip>(options)) {
  for (const BoardPin& b : board_pin_table())
    if (b.at_rest != ExternalDrive::None) chip_->port_of(b.pin).set_external(b.pin.pin, b.at_rest);
  parts_ = std::make_unique<BoardParts>(make_board_parts(*chip_, chip_->options));
}
Board::~Board() = default;

void Board::load(const ElfImage& image) {
  try {
    chip_->cpu.load(image);
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    // Other standard exceptions reach the caller as ImageError too, with the image's name in
    // front; no part is started when loading fails.
    throw ImageError(image.name() + ": " + e.what());
  }
  for (auto& part : parts_->all) part->start();
}

void Board::run_until(SimTime t) { chip_->cpu.run_until(t); }
SimTime Board::now() const { return chip_->scheduler.now(); }

const std::vector<PinId>& Board::board_pins() const { return wired_pins(); }
PinLevel Board::pin_level(PinId pin) const { return chip_->port_of(pin).level(pin.pin); }

void Board::add_pin_observer(PinObserver& observer, const SimTime* until) {
  // Reset levels: what the board's parts give each pin while every pin of the
  // chip is a floating input.
  for (const BoardPin& b : board_pin_table()) observer.on_pin_change(b.pin, pin_level(b.pin), 0);
  // The reports above went straight to the observer, so *until does not limit them.
  auto relay = std::make_unique<BoardPinRelay>(observer, until);
  // One registration per port: with one per pin, a port with eight wired pins could report each
  // change eight times.
  std::vector<std::uint8_t> ports;
  for (const BoardPin& b : board_pin_table())
    if (std::find(ports.begin(), ports.end(), b.pin.port) == ports.end()) ports.push_back(b.pin.port);
  std::sort(ports.begin(), ports.end());
  for (std::uint8_t p : ports) chip_->port(static_cast<char>('A' + p)).add_observer(*relay);
  relays_.push_back(std::move(relay));
}

void Board::set_key(PinId pin, bool pressed) { parts_->keys->set(pin, pressed); }
void Board::hold_key(PinId pin, SimDuration length) { parts_->keys->hold_for(pin, length); }
Hd44780Module* Board::display() { return parts_->display; }

void Board::hold_interrupts(bool held) { chip_->cpu.hold_interrupts(held); }
std::uint64_t Board::instructions() const { return chip_->cpu.instructions(); }
bool Board::stuck() const { return chip_->cpu.stuck(); }
Diagnostics& Board::diagnostics() { return chip_->diagnostics; }
Board::Chip& Board::chip() { return *chip_; }

}  // namespace vboard
