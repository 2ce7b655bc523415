// The independent watchdog: a 12-bit down-counter clocked by the LSI through
// a prescaler (4 to 256), which resets the whole system (RCC CSR IWDGRSTF)
// when it runs out.
//
// KR takes keys: 0xCCCC starts the watchdog, which keeps the LSI running
// from then on, counting down from 0xFFF; 0xAAAA reloads the counter from RLR;
// 0x5555 opens PR and RLR for writing, until any other key. A PR or RLR write
// reaches the counter 5 LSI cycles later (the registers sit in the LSI's
// domain); until then SR shows PVU or RVU, reads give the value in use, and
// a further write to that register is refused. The reset comes (count + 1)
// prescaled cycles after a start or reload; a running watchdog stops only
// with a system reset.
//
// The LSI's phase is not modelled: a prescaled cycle begins at each start,
// reload, change of the prescaler, start of the LSI and end of a freeze.
// While DBGMCU holds it frozen (the core halted with DBG_IWDG_STOP), the
// counter keeps its value.
//
// Register map in iwdg_registers.h.
#pragma once

#include <cstdint>

#include "board/model_context.h"
#include "bus/register_block.h"
#include "periph/iwdg_registers.h"
#include "time/scheduler.h"

namespace vboard {

class Dbgmcu;
class Rcc;

class Iwdg final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kKr = iwdg::kKr, kPr = iwdg::kPr, kRlr = iwdg::kRlr, kSr = iwdg::kSr;
  static constexpr std::uint64_t kUpdateLsiCycles = 5;  // PR or RLR write to the counter's domain

  // `rcc` clocks it (its LSI) and keeps the LSI on for it; `request_reset`
  // resets the system when the counter runs out; `dbgmcu`, when given, can
  // freeze it.
  Iwdg(Scheduler& scheduler, Diagnostics& diagnostics, Rcc& rcc, SystemResetRequest request_reset,
       const Dbgmcu* dbgmcu);
  Iwdg(const Iwdg&) = delete;
  Iwdg& operator=(const Iwdg&) = delete;

  // Every system reset: stopped, PR and RLR back to their reset values.
  void reset() override;
  // The clocks or the freeze changed.
  void conditions_changed();

  bool running() const { return running_; }
  // The counter's value now (0xFFF before the start).
  std::uint32_t counter() const;

 private:
  std::uint32_t live_value(const RegisterRow& reg) const override;
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;

  // One of PR and RLR on its way into the counter's domain.
  struct Update {
    std::uint32_t value = 0;
    bool pending = false;
    SimTime due = kNever;  // kNever while the LSI is stopped
    Scheduler::EventId event;
  };
  void start_update(Update& update, std::uint32_t value);
  void schedule_update(Update& update);
  void finish_update(Update& update, std::uint32_t& target);

  // One prescaled cycle while counting (started, the LSI running, not
  // frozen); 0 while the counter stands still.
  SimDuration tick_now() const;
  // The counter is `value` now and goes on at tick_now().
  void restart_count(std::uint32_t value);
  void timed_out();

  Scheduler& scheduler_;
  Rcc& rcc_;
  SystemResetRequest request_reset_;
  const Dbgmcu* dbgmcu_;
  Scheduler::EventId timeout_event_;

  bool running_ = false;
  bool unlocked_ = false;
  std::uint32_t pr_ = 0, rlr_ = iwdg::kRlMask;  // in use by the counter
  Update pr_update_, rlr_update_;
  // The counter: `count_` at `anchor_`, one less every `tick_` since (held
  // while `tick_` is 0).
  std::uint32_t count_ = iwdg::kRlMask;
  SimTime anchor_ = 0;
  SimDuration tick_ = 0;
};

}  // namespace vboard
