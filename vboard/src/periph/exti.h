// External interrupt/event controller: 19 lines. Lines 0..15 follow pin n of
// the port AFIO selects for them; 16 (PVD), 17 (RTC alarm) and 18 (USB wake-up)
// are driven by those peripherals through set_line_level. An enabled edge sets
// the line's pending bit; the interrupt lines are the pending AND unmasked bits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bus/peripheral_model.h"
#include "periph/gpio.h"

namespace vboard {

class Afio;
class Diagnostics;

class Exti final : public PeripheralModel, public PinInputListener {
 public:
  Exti(Diagnostics& diagnostics, const Afio& afio) : diagnostics_(diagnostics), afio_(afio) {}

  static constexpr std::uint32_t kImr = 0x00, kEmr = 0x04, kRtsr = 0x08, kFtsr = 0x0C, kSwier = 0x10, kPr = 0x14;
  static constexpr unsigned kLines = 19;
  static constexpr std::uint32_t kLineMask = (1u << kLines) - 1;
  static constexpr unsigned kRtcAlarmLine = 17;
  static constexpr std::size_t kOutputCount = 10;  // interrupt outputs

  std::string_view name() const override { return "EXTI"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  // Interrupt outputs: "line0".."line4" one line each, "lines5_9" and
  // "lines10_15" shared, "line16" (PVD), "line17" (RTC alarm), "line18" (USB wake-up).
  InterruptOutput* interrupt_output(std::string_view name) override;
  // Subscribe this to every GPIO port's input listeners.
  void on_input_change(PinId pin, bool high, SimTime when) override;
  // Level of a peripheral line (16..18).
  void set_line_level(unsigned line, bool high);

  std::uint32_t pending() const { return pr_; }
  void reset() override;

 private:
  void edge(unsigned line, bool rising);
  void update_irqs();  // the one place that drives the EXTI interrupt lines

  Diagnostics& diagnostics_;
  const Afio& afio_;
  std::uint32_t imr_ = 0, emr_ = 0, rtsr_ = 0, ftsr_ = 0, swier_ = 0, pr_ = 0;
  std::uint32_t line_levels_ = 0;  // peripheral lines 16..18
  std::array<InterruptOutput, kOutputCount> outputs_{};  // in the order of kOutputs (exti.cpp)
};

}  // namespace vboard
