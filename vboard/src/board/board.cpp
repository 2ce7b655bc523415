#include "board/board.h"

#include <algorithm>
#include <stdexcept>

#include "board/chip.h"
#include "image/elf_image.h"

namespace vboard {
namespace {

// The board's wiring, in one place.
constexpr std::uint8_t kPortA = 0, kPortB = 1;
const std::vector<PinId>& wired_pins() {
  static const std::vector<PinId> pins = [] {
    std::vector<PinId> p;
    for (std::uint8_t i = 8; i <= 15; ++i) p.push_back({kPortB, i});  // LED bank
    for (std::uint8_t i = 0; i <= 3; ++i) p.push_back({kPortA, i});   // keys, pulled up on the board
    return p;
  }();
  return pins;
}
bool is_key(PinId pin) { return pin.port == kPortA && pin.pin <= 3; }

// Register blocks of the STM32F103xB, base and the clock that gates them.
struct Block {
  std::uint32_t base;
  const char* name;
};
// Present on the chip, not modelled: any access is reported.
constexpr Block kUnmodelled[] = {
    {0x40002800, "RTC"},    {0x40002C00, "WWDG"},   {0x40003000, "IWDG"},   {0x40003800, "SPI2"},
    {0x40004400, "USART2"}, {0x40004800, "USART3"}, {0x40005400, "I2C1"},   {0x40005800, "I2C2"},
    {0x40005C00, "USB"},    {0x40006000, "USB/CAN SRAM"}, {0x40006400, "CAN"}, {0x40006C00, "BKP"},
    {0x40012400, "ADC1"},   {0x40012800, "ADC2"},   {0x40013000, "SPI1"},   {0x40013800, "USART1"},
    {0x40020000, "DMA1"},   {0x40023000, "CRC"},
};

}  // namespace

// Pin changes of the board pins, passed on to the board's observers.
class BoardPinRelay final : public PinObserver {
 public:
  std::vector<PinObserver*> observers;
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override {
    if (std::find(wired_pins().begin(), wired_pins().end(), pin) == wired_pins().end()) return;
    for (PinObserver* o : observers) o->on_pin_change(pin, level, when);
  }
};

Board::Chip::Chip(const BoardOptions& opts)
    : options(opts),
      rcc(scheduler, diagnostics, pwr,
          RccOptions{opts.hse_present, opts.hse_startup, opts.lse_present, seconds(1)}),
      cpu(scheduler, bus, diagnostics, rcc, CpuOptions{opts.fast_forward}) {
  diagnostics.set_clock([this] { return scheduler.now(); });
  for (std::uint8_t p = 0; p < ports.size(); ++p) ports[p] = std::make_unique<GpioPort>(p, scheduler, diagnostics);
  const TimerId ids[] = {TimerId::Tim1, TimerId::Tim2, TimerId::Tim3, TimerId::Tim4};
  const PeripheralClock timer_clocks[] = {PeripheralClock::Tim1, PeripheralClock::Tim2, PeripheralClock::Tim3,
                                          PeripheralClock::Tim4};
  for (std::size_t i = 0; i < timers.size(); ++i)
    timers[i] = std::make_unique<Timer>(ids[i], scheduler, diagnostics, rcc, &rcc.gate(timer_clocks[i]));

  auto map = [this](std::uint32_t base, MmioDevice& device, const ClockGate* gate) {
    logged.push_back(std::make_unique<LoggedDevice>(device, scheduler, writes));
    bus.map(base, 0x400, *logged.back(), gate);
  };
  map(0x40000000, *timers[1], &rcc.gate(PeripheralClock::Tim2));
  map(0x40000400, *timers[2], &rcc.gate(PeripheralClock::Tim3));
  map(0x40000800, *timers[3], &rcc.gate(PeripheralClock::Tim4));
  map(0x40007000, pwr, &rcc.gate(PeripheralClock::Pwr));
  map(0x40010000, afio, &rcc.gate(PeripheralClock::Afio));
  map(0x40010400, exti, nullptr);
  const PeripheralClock port_clocks[] = {PeripheralClock::GpioA, PeripheralClock::GpioB, PeripheralClock::GpioC,
                                         PeripheralClock::GpioD, PeripheralClock::GpioE};
  for (std::size_t p = 0; p < ports.size(); ++p)
    map(0x40010800 + 0x400 * static_cast<std::uint32_t>(p), *ports[p], &rcc.gate(port_clocks[p]));
  map(0x40012C00, *timers[0], &rcc.gate(PeripheralClock::Tim1));
  map(0x40021000, rcc, nullptr);
  map(0x40022000, flash, nullptr);
  for (const Block& b : kUnmodelled) bus.mark_unmodelled(b.base, 0x400, b.name);

  // Interrupt lines, clocks, resets and pins.
  InterruptLines& lines = cpu.interrupt_lines();
  rcc.connect_interrupts(lines);
  exti.connect_interrupts(lines);
  std::array<GpioPort*, 5> port_ptrs{};
  for (std::size_t p = 0; p < ports.size(); ++p) port_ptrs[p] = ports[p].get();
  for (auto& t : timers) {
    t->connect_interrupts(lines);
    t->connect_pins(afio, port_ptrs);
  }
  for (auto& port : ports) port->add_input_listener(exti);
  afio.connect_debug_pins(*ports[0], *ports[1]);
  rcc.on_change([this] {
    for (auto& t : timers) t->clock_changed();
  });
  for (std::size_t p = 0; p < ports.size(); ++p) rcc.on_peripheral_reset(port_clocks[p], [this, p] { ports[p]->reset(); });
  for (std::size_t i = 0; i < timers.size(); ++i) rcc.on_peripheral_reset(timer_clocks[i], [this, i] { timers[i]->reset(); });
  rcc.on_peripheral_reset(PeripheralClock::Afio, [this] { afio.reset(); });
  rcc.on_peripheral_reset(PeripheralClock::Pwr, [this] { pwr.reset(); });
  cpu.on_system_reset([this] {
    rcc.system_reset(ResetCause::Software);
    for (auto& port : ports) port->reset();
    for (auto& t : timers) t->reset();
    afio.reset();
    exti.reset();
    pwr.reset();
  });

  for (PinId pin : wired_pins())
    if (is_key(pin)) ports[pin.port]->set_external(pin.pin, ExternalDrive::PullUp);
}

std::optional<SimTime> Board::Chip::first_write_setting(std::string_view device, std::uint32_t offset,
                                                        std::uint32_t bits) const {
  for (const LoggedWrite& w : writes)
    if (w.device == device && w.offset == offset && (w.value & bits) != 0) return w.time;
  return std::nullopt;
}

Board::Board(const BoardOptions& options) : chip_(std::make_unique<Chip>(options)) {}
Board::~Board() = default;

void Board::load(const ElfImage& image) {
  try {
    chip_->cpu.load(image);
  } catch (const ImageError&) {
    throw;
  } catch (const std::exception& e) {
    throw ImageError(image.name() + ": " + e.what());
  }
  for (const KeyHold& hold : chip_->options.holds) {
    if (!is_key(hold.pin)) throw std::invalid_argument(hold.pin.name() + " is not a key of the board");
    const PinId pin = hold.pin;
    const auto press = chip_->scheduler.create([this, pin](SimTime) { set_key(pin, true); });
    const auto release = chip_->scheduler.create([this, pin](SimTime) { set_key(pin, false); });
    chip_->scheduler.arm(press, hold.start);
    chip_->scheduler.arm(release, hold.start + hold.length);
  }
}

void Board::run_until(SimTime t) { chip_->cpu.run_until(t); }
SimTime Board::now() const { return chip_->scheduler.now(); }

const std::vector<PinId>& Board::board_pins() const { return wired_pins(); }
PinLevel Board::pin_level(PinId pin) const { return chip_->ports.at(pin.port)->level(pin.pin); }

void Board::add_pin_observer(PinObserver& observer) {
  // Reset levels: what the wiring gives with every pin a floating input.
  for (PinId pin : wired_pins())
    observer.on_pin_change(pin, is_key(pin) ? PinLevel::High : PinLevel::Floating, 0);
  auto relay = std::make_unique<BoardPinRelay>();
  relay->observers.push_back(&observer);
  chip_->ports[kPortA]->add_observer(*relay);
  chip_->ports[kPortB]->add_observer(*relay);
  relays_.push_back(std::move(relay));
}

void Board::set_key(PinId pin, bool pressed) {
  chip_->ports.at(pin.port)->set_external(pin.pin, pressed ? ExternalDrive::StrongLow : ExternalDrive::PullUp);
}

void Board::hold_interrupts(bool held) { chip_->cpu.hold_interrupts(held); }
std::uint64_t Board::instructions() const { return chip_->cpu.instructions(); }
Diagnostics& Board::diagnostics() { return chip_->diagnostics; }
Board::Chip& Board::chip() { return *chip_; }

}  // namespace vboard
