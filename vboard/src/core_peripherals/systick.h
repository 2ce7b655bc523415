// SysTick (0xE000E010): a 24-bit down-counter clocked from HCLK (CLKSOURCE=1)
// or HCLK/8. Its value is computed from virtual time; the next reach of 0 is a
// scheduled event that sets COUNTFLAG and, with TICKINT, pends the exception.
// Register map in systick_registers.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "bus/register_block.h"
#include "core_peripherals/systick_registers.h"
#include "time/scheduler.h"

namespace vboard {

class ClockTree;
class Diagnostics;
class Nvic;

class SysTick : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = 0xE000E010;
  static constexpr std::uint32_t kCalib = systick::kCalibValue;
  static constexpr std::uint32_t kEnable = systick::kEnable;
  static constexpr std::uint32_t kTickint = systick::kTickint;
  static constexpr std::uint32_t kClksource = systick::kClksource;
  static constexpr std::uint32_t kCountflag = systick::kCountflag;

  SysTick(Scheduler& scheduler, const ClockTree& clocks, Nvic& nvic, Diagnostics& diagnostics);
  void reset() override;

  std::uint32_t current_value() const;  // VAL now
  bool countflag() const { return countflag_; }
  // Time of the next reach of 0 (kNever when stopped).
  SimTime next_zero() const;

 private:
  std::uint32_t live_value(const RegisterRow& reg) const override;
  void on_read(const RegisterRow& reg) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;

  SimDuration tick_period() const;
  bool running() const;
  // Freezes the count at its last tick boundary, so a change of LOAD, clock
  // or control takes effect from there.
  void reanchor();
  void reschedule();
  void on_zero(SimTime due);

  Scheduler& scheduler_;
  const ClockTree& clocks_;
  Nvic& nvic_;
  Scheduler::EventId zero_event_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE
  std::uint32_t load_ = 0;
  bool countflag_ = false;
  // While running: at anchor_time_ the counter holds anchor_value_ and the
  // next decrement comes one tick later. While stopped: the held value.
  SimTime anchor_time_ = 0;
  std::uint32_t anchor_value_ = 0;
  SimDuration anchor_period_ = 0;
};

}  // namespace vboard
