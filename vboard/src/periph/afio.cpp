// AFIO behaviour: the timer pin assignments under MAPR's remap fields and the
// port of each EXTI line. Register decode is in afio_registers.cpp.
#include "periph/afio.h"

#include <string>

#include "bus/register_access.h"
#include "periph/gpio.h"

namespace vboard {

namespace {

constexpr std::uint8_t A = 0, B = 1, C = 2, D = 3, E = 4;
constexpr PinId P(std::uint8_t port, std::uint8_t pin) { return PinId{port, pin}; }
// Marks a table entry without a pin; timer_pin() turns it into an empty result.
constexpr PinId kNone{0xFF, 0xFF};

// Pins per remap value, in TimerSignal order: CH1..CH4, CH1N..CH3N, BKIN, ETR.
using SignalPins = std::array<PinId, kTimerSignalCount>;
// The row is the value of the timer's remap field, the column the TimerSignal: row 1, Ch1N gives
// PA7.
constexpr SignalPins kTim1[4] = {
    {P(A, 8), P(A, 9), P(A, 10), P(A, 11), P(B, 13), P(B, 14), P(B, 15), P(B, 12), P(A, 12)},  // no remap
    {P(A, 8), P(A, 9), P(A, 10), P(A, 11), P(A, 7), P(B, 0), P(B, 1), P(A, 6), P(A, 12)},      // partial
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},                            // reserved
    {P(E, 9), P(E, 11), P(E, 13), P(E, 14), P(E, 8), P(E, 10), P(E, 12), P(E, 15), P(E, 7)},   // full
};
// Bit 0 of the field moves CH1, CH2 and ETR, bit 1 moves CH3 and CH4, so value 3 moves them all.
// CH1 and ETR share a pin in every row.
constexpr SignalPins kTim2[4] = {
    {P(A, 0), P(A, 1), P(A, 2), P(A, 3), kNone, kNone, kNone, kNone, P(A, 0)},
    {P(A, 15), P(B, 3), P(A, 2), P(A, 3), kNone, kNone, kNone, kNone, P(A, 15)},
    {P(A, 0), P(A, 1), P(B, 10), P(B, 11), kNone, kNone, kNone, kNone, P(A, 0)},
    {P(A, 15), P(B, 3), P(B, 10), P(B, 11), kNone, kNone, kNone, kNone, P(A, 15)},
};
constexpr SignalPins kTim3[4] = {
    {P(A, 6), P(A, 7), P(B, 0), P(B, 1), kNone, kNone, kNone, kNone, P(D, 2)},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},  // reserved
    {P(B, 4), P(B, 5), P(B, 0), P(B, 1), kNone, kNone, kNone, kNone, P(D, 2)},
    {P(C, 6), P(C, 7), P(C, 8), P(C, 9), kNone, kNone, kNone, kNone, P(D, 2)},
};
constexpr SignalPins kTim4[2] = {
    {P(B, 6), P(B, 7), P(B, 8), P(B, 9), kNone, kNone, kNone, kNone, P(E, 0)},
    {P(D, 12), P(D, 13), P(D, 14), P(D, 15), kNone, kNone, kNone, kNone, P(E, 0)},
};

}  // namespace

Afio::Afio(Diagnostics& diagnostics) : RegisterBlock("AFIO", afio::kRegisters, diagnostics) {}

// The width given to field() keeps the row inside its table: two bits for four rows, one bit for
// TIM4's two. With MAPR = 0x800 the TIM3 field is 2, so Ch1 gives PB4.
std::optional<PinId> Afio::timer_pin(TimerId timer, TimerSignal signal) const {
  const auto s = static_cast<std::size_t>(signal);
  const std::uint32_t mapr = stored(kMapr);
  PinId pin = kNone;
  switch (timer) {
    case TimerId::Tim1: pin = kTim1[field(mapr, kTim1Shift, 2)][s]; break;
    case TimerId::Tim2: pin = kTim2[field(mapr, kTim2Shift, 2)][s]; break;
    case TimerId::Tim3: pin = kTim3[field(mapr, kTim3Shift, 2)][s]; break;
    case TimerId::Tim4: pin = kTim4[field(mapr, kTim4Shift, 1)][s]; break;
  }
  // Reached for a signal the timer lacks and for every signal under a reserved remap value.
  if (pin == kNone) return std::nullopt;
  return pin;
}

std::uint8_t Afio::exti_port(unsigned line) const {
  return static_cast<std::uint8_t>(field(stored(kExticr1 + 4 * (line / 4)), 4 * (line % 4), 4));
}

// The debug pins and what each SWJ_CFG value keeps of them: 000 full SWJ,
// 001 without NJTRST, 010 SW-DP only, 100 none.
namespace {
struct DebugPinUse {
  PinId pin;
  DebugPin pull;
  std::uint8_t held_by;  // bit n: held under SWJ_CFG = n
};
// Under SWJ_CFG 2, 0b0111 >> 2 leaves bit 0 set, so PA13 and PA14 stay held, while 0b0011 >> 2 is
// 0 and frees PA15 and PB3. Value 4 shifts every mask to 0.
constexpr DebugPinUse kDebugPins[] = {
    {P(A, 13), DebugPin::PullUp, 0b0111},    // JTMS / SWDIO
    {P(A, 14), DebugPin::PullDown, 0b0111},  // JTCK / SWCLK
    {P(A, 15), DebugPin::PullUp, 0b0011},    // JTDI
    {P(B, 3), DebugPin::Floating, 0b0011},   // JTDO / TRACESWO
    {P(B, 4), DebugPin::PullUp, 0b0001},     // NJTRST
};
}  // namespace

void Afio::connect_debug_pins(GpioPort& port_a, GpioPort& port_b) {
  // Indexed by port number, A = 0 and B = 1, as apply_debug_pins() looks them up; a debug pin on
  // another port would need a larger array.
  debug_ports_[0] = &port_a;
  debug_ports_[1] = &port_b;
  apply_debug_pins();
}

void Afio::write_swj_config(std::uint8_t value) {
  if (value != 0 && value != 1 && value != 2 && value != 4) {
    report_warning("MAPR SWJ_CFG " + std::to_string(value) + " is reserved; debug pins unchanged");
    return;
  }
  swj_cfg_ = value;
  apply_debug_pins();
}

void Afio::apply_debug_pins() {
  for (const DebugPinUse& use : kDebugPins) {
    GpioPort* port = debug_ports_[use.pin.port];
    // Until the ports are connected only swj_cfg_ is kept; connect_debug_pins() then applies it.
    if (port == nullptr) continue;
    const bool held = ((use.held_by >> swj_cfg_) & 1u) != 0;
    port->set_debug_pin(use.pin.pin, held ? use.pull : DebugPin::Released);
  }
}

void Afio::reset() {
  // Must be read before the registers are reset. The listeners run last, so a timer_pin() call
  // from one of them sees the pins after the reset, and they are called only if a remap bit was
  // set.
  const bool remapped = (stored(kMapr) & kTimerRemapMask) != 0;
  reset_registers();
  swj_cfg_ = 0;
  apply_debug_pins();
  if (remapped)
    for (const auto& l : remap_listeners_) l();
}

}  // namespace vboard
