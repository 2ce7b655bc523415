// Alternate-function I/O: the event output (EVCR), pin remapping (MAPR,
// MAPR2) and the port selection of each external interrupt line (EXTICR1-4).
// Timer pin assignments follow the TIM1..TIM4 remap fields of MAPR. The debug
// port holds PA13-PA15, PB3 and PB4 until MAPR SWJ_CFG releases them.
// Register map in afio_registers.h, write side effects in afio_registers.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "bus/register_block.h"
#include "common/pin_level.h"
#include "periph/afio_registers.h"

namespace vboard {

class Diagnostics;
class GpioPort;

enum class TimerId : std::uint8_t { Tim1, Tim2, Tim3, Tim4 };

// A timer's pin-side signals.
enum class TimerSignal : std::uint8_t { Ch1, Ch2, Ch3, Ch4, Ch1N, Ch2N, Ch3N, Bkin, Etr };
inline constexpr std::size_t kTimerSignalCount = 9;

class Afio final : public RegisterBlock {
 public:
  explicit Afio(Diagnostics& diagnostics);

  static constexpr std::uint32_t kEvcr = afio::kEvcr, kMapr = afio::kMapr, kExticr1 = afio::kExticr1,
                                 kMapr2 = afio::kMapr2;
  static constexpr unsigned kTim1Shift = afio::kTim1Shift, kTim2Shift = afio::kTim2Shift,
                            kTim3Shift = afio::kTim3Shift, kTim4Shift = afio::kTim4Shift;
  static constexpr std::uint32_t kTimerRemapMask = afio::kTimerRemapMask;

  // The pin a timer signal uses under the current remap; nothing for a signal
  // that timer does not have.
  std::optional<PinId> timer_pin(TimerId timer, TimerSignal signal) const;
  // Port (0 = A ...) that EXTI line `line` (0..15) listens to.
  std::uint8_t exti_port(unsigned line) const;

  // The ports whose pins the debug port holds (A and B); they follow SWJ_CFG from now on.
  void connect_debug_pins(GpioPort& port_a, GpioPort& port_b);
  // SWJ_CFG as last written (it reads 0 through MAPR).
  std::uint8_t swj_config() const { return swj_cfg_; }

  // Called after any change of MAPR's timer remap fields.
  void on_remap_change(std::function<void()> listener) { remap_listeners_.push_back(std::move(listener)); }

  void reset() override;  // RCC APB2RSTR AFIORST

 private:
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  void write_swj_config(std::uint8_t value);
  void apply_debug_pins();

  std::uint8_t swj_cfg_ = 0;  // 000: full SWJ, every debug pin held
  GpioPort* debug_ports_[2] = {nullptr, nullptr};
  std::vector<std::function<void()>> remap_listeners_;
};

}  // namespace vboard
