// SysTick (0xE000E010): a 24-bit down-counter clocked from HCLK (CLKSOURCE=1)
// or HCLK/8. Its value is computed from virtual time; the next reach of 0 is a
// scheduled event that sets COUNTFLAG and, with TICKINT, pends the exception.
// Register decode in systick_registers.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "bus/mmio_device.h"
#include "time/scheduler.h"

namespace vboard {

class ClockTree;
class Nvic;

class SysTick : public MmioDevice {
 public:
  static constexpr std::uint32_t kBase = 0xE000E010;
  static constexpr std::uint32_t kCalib = 0x40002328;  // NOREF, 9000 = 1 ms at 9 MHz
  static constexpr std::uint32_t kEnable = 1u << 0;
  static constexpr std::uint32_t kTickint = 1u << 1;
  static constexpr std::uint32_t kClksource = 1u << 2;
  static constexpr std::uint32_t kCountflag = 1u << 16;

  SysTick(Scheduler& scheduler, const ClockTree& clocks, Nvic& nvic);
  void reset();

  std::uint32_t current_value() const;  // VAL now
  bool countflag() const { return countflag_; }
  // Time of the next reach of 0 (kNever when stopped).
  SimTime next_zero() const;

  std::string_view name() const override { return "SysTick"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  bool read_depends_on_time(std::uint32_t offset) const override;

 private:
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
