/*
 * The count is not stepped tick by tick: an anchor of time, value and tick period describes it,
 * and reads work out the value from the time elapsed since. Register writes and clock changes move
 * the anchor up to now under the old period, apply the new setting, then arm the one zero event
 * again. When that event fires, it anchors the count at 0 and arms the next one.
 */
#include "core_peripherals/systick.h"

#include "common/clock_tree.h"
#include "core_peripherals/nvic.h"

namespace vboard {

SysTick::SysTick(Scheduler& scheduler, const ClockTree& clocks, Nvic& nvic, Diagnostics& diagnostics)
    : RegisterBlock("SysTick", systick::kRegisters, diagnostics),
      scheduler_(scheduler),
      clocks_(clocks),
      nvic_(nvic) {
  zero_event_ = scheduler_.create([](void* self, SimTime due) { static_cast<SysTick*>(self)->on_zero(due); }, this);
  // anchor_period_ still holds the old period here, so reanchor() counts the past ticks at the old
  // rate before it takes the new one.
  clocks_.on_change([this] {
    reanchor();
    reschedule();
  });
}

void SysTick::reset() {
  reset_registers();
  ctrl_ = 0;
  load_ = 0;
  countflag_ = false;
  anchor_time_ = scheduler_.now();
  anchor_value_ = 0;
  anchor_period_ = 0;
  scheduler_.disarm(zero_event_);
}

SimDuration SysTick::tick_period() const {
  const SimDuration hclk = clocks_.hclk_period();
  return (ctrl_ & kClksource) ? hclk : hclk * 8;
}

// The period test also keeps the divisions by anchor_period_ from dividing by zero.
bool SysTick::running() const { return (ctrl_ & kEnable) && anchor_period_ != 0; }

std::uint32_t SysTick::current_value() const {
  if (!running()) return anchor_value_;
  const SimTime now = scheduler_.now();
  const std::uint64_t ticks = now > anchor_time_ ? (now - anchor_time_) / anchor_period_ : 0;
  if (ticks <= anchor_value_) return static_cast<std::uint32_t>(anchor_value_ - ticks);
  // Reached 0, then reloaded from LOAD on the next tick and counting again.
  if (load_ == 0) return 0;
  // With LOAD 3 and an anchor value of 2, tick 2 reaches 0 and tick 3 reloads 3; at tick 4
  // since_reload is 1 and the value is 2.
  const std::uint64_t since_reload = ticks - anchor_value_ - 1;
  return static_cast<std::uint32_t>(load_ - since_reload % (std::uint64_t{load_} + 1));
}

SimTime SysTick::next_zero() const {
  if (!running()) return kNever;
  // From the anchor: down to 0 first; from 0 (freshly cleared or just
  // wrapped) a reload to LOAD comes first, so 0 is reached LOAD + 1 ticks on.
  if (anchor_value_ > 0) return anchor_time_ + anchor_value_ * anchor_period_;
  if (load_ == 0) return kNever;
  return anchor_time_ + (std::uint64_t{load_} + 1) * anchor_period_;
}

void SysTick::reanchor() {
  const SimTime now = scheduler_.now();
  if (running()) {
    const std::uint32_t value = current_value();
    const std::uint64_t ticks = now > anchor_time_ ? (now - anchor_time_) / anchor_period_ : 0;
    // Only whole ticks are moved, so a tick in progress keeps its elapsed part: anchor 100, period
    // 10 and now 137 give 130.
    anchor_time_ += ticks * anchor_period_;
    anchor_value_ = value;
  } else {
    anchor_time_ = now;
  }
  anchor_period_ = (ctrl_ & kEnable) ? tick_period() : 0;
}

void SysTick::reschedule() {
  const SimTime zero = next_zero();
  if (zero == kNever) {
    scheduler_.disarm(zero_event_);
  } else {
    scheduler_.arm(zero_event_, zero);
  }
}

void SysTick::on_zero(SimTime due) {
  countflag_ = true;
  if (ctrl_ & kTickint) nvic_.set_pending(exc::SysTick, true);
  // Anchoring at the due time, not at now, keeps a late callback from shifting later periods.
  anchor_time_ = due;
  anchor_value_ = 0;
  reschedule();
}

std::uint32_t SysTick::live_value(const RegisterRow& reg) const {
  switch (reg.offset) {
    case systick::kCtrl: return ctrl_ | (countflag_ ? kCountflag : 0);
    case systick::kLoad: return load_;
    case systick::kVal: return current_value();
    default: return 0;
  }
}

void SysTick::on_read(const RegisterRow& reg) {
  if (reg.offset == systick::kCtrl) countflag_ = false;  // cleared by reading
}

void SysTick::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  reanchor();  // freeze the count under the old settings
  switch (reg.offset) {
    case systick::kCtrl:
      ctrl_ = update.after & (kEnable | kTickint | kClksource);
      // reanchor() took the period from the old CTRL, so it is derived again from the new ENABLE
      // and CLKSOURCE.
      anchor_period_ = (ctrl_ & kEnable) ? tick_period() : 0;
      break;
    case systick::kLoad: load_ = update.after; break;
    case systick::kVal:
      // The counter and COUNTFLAG clear; LOAD is taken on the next tick.
      anchor_time_ = scheduler_.now();
      anchor_value_ = 0;
      countflag_ = false;
      break;
    default: return;
  }
  reschedule();
}

}  // namespace vboard
