// External interrupt/event controller: 19 lines. Lines 0..15 follow pin n of
// the port AFIO selects for them; 16 (PVD), 17 (RTC alarm) and 18 (USB wake-up)
// are driven by those peripherals through set_line_level. An enabled edge sets
// the line's pending bit; the interrupt lines are the pending AND unmasked bits.
// Register map in exti_registers.h, write side effects in exti_registers.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bus/register_block.h"
#include "periph/exti_registers.h"
#include "periph/gpio.h"

namespace vboard {

class Afio;
class Diagnostics;

class Exti final : public RegisterBlock, public PinInputListener {
 public:
  Exti(Diagnostics& diagnostics, const Afio& afio);

  static constexpr std::uint32_t kImr = exti::kImr, kEmr = exti::kEmr, kRtsr = exti::kRtsr, kFtsr = exti::kFtsr,
                                 kSwier = exti::kSwier, kPr = exti::kPr;
  static constexpr unsigned kLines = exti::kLines;
  static constexpr std::uint32_t kLineMask = exti::kLineMask;
  static constexpr unsigned kRtcAlarmLine = 17;
  static constexpr std::size_t kOutputCount = 10;  // interrupt outputs

  // Interrupt outputs: "line0".."line4" one line each, "lines5_9" and
  // "lines10_15" shared, "line16" (PVD), "line17" (RTC alarm), "line18" (USB wake-up).
  InterruptOutput* interrupt_output(std::string_view name) override;
  // Subscribe this to every GPIO port's input listeners.
  void on_input_change(PinId pin, bool high, SimTime when) override;
  // A pin is heard while its line has an edge enabled, whatever port AFIO selects.
  bool hears(PinId pin) const override;
  // Level of a peripheral line (16..18).
  void set_line_level(unsigned line, bool high);

  std::uint32_t pending() const { return stored(kPr); }
  void reset() override;

 private:
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  void edge(unsigned line, bool rising);
  void update_irqs();  // the one place that drives the EXTI interrupt lines

  const Afio& afio_;
  std::uint32_t line_levels_ = 0;  // peripheral lines 16..18
  std::array<InterruptOutput, kOutputCount> outputs_{};  // in the order of kOutputs (exti.cpp)
};

}  // namespace vboard
