// IWDG behaviour: keys, the delayed PR and RLR updates, and the down-counter
// in virtual time: one event at the instant it runs out.
#include "periph/iwdg.h"

#include <string>

#include "periph/dbgmcu.h"
#include "periph/rcc.h"

namespace vboard {

using namespace iwdg;

Iwdg::Iwdg(Scheduler& scheduler, Diagnostics& diagnostics, Rcc& rcc, SystemResetRequest request_reset,
           const Dbgmcu* dbgmcu)
    : RegisterBlock("IWDG", kRegisters, diagnostics),
      scheduler_(scheduler),
      rcc_(rcc),
      request_reset_(std::move(request_reset)),
      dbgmcu_(dbgmcu) {
  // Three events are created once and armed or disarmed later. PR and RLR each have their own, so
  // both updates can be in flight together.
  timeout_event_ = scheduler_.create([this](SimTime) { timed_out(); });
  pr_update_.event = scheduler_.create([this](SimTime) { finish_update(pr_update_, pr_); });
  rlr_update_.event = scheduler_.create([this](SimTime) { finish_update(rlr_update_, rlr_); });
}

void Iwdg::reset() {
  // A still armed update would otherwise overwrite the reset value of PR or RLR later.
  for (Scheduler::EventId e : {timeout_event_, pr_update_.event, rlr_update_.event}) scheduler_.disarm(e);
  pr_update_.pending = rlr_update_.pending = false;
  running_ = unlocked_ = false;
  pr_ = 0;
  rlr_ = kRlMask;
  count_ = kRlMask;
  anchor_ = scheduler_.now();
  tick_ = 0;
  rcc_.hold_lsi_on(false);
}

// Nothing runs per tick: the value is worked out from the time since `anchor_`. With count_ = 3
// and tick_ = 10, 25 units later two whole ticks have passed and it reads 1.
std::uint32_t Iwdg::counter() const {
  if (tick_ == 0) return count_;
  const std::uint64_t ticks = (scheduler_.now() - anchor_) / tick_;
  return ticks >= count_ ? 0 : count_ - static_cast<std::uint32_t>(ticks);
}

SimDuration Iwdg::tick_now() const {
  const bool frozen = dbgmcu_ && dbgmcu_->independent_watchdog_frozen();
  // A stopped LSI also gives 0, through its period.
  if (!running_ || frozen) return 0;
  return rcc_.lsi_period() * prescaler_divisor(pr_);
}

// `value` is taken before `anchor_` moves, so callers can pass counter() to carry on from the
// present count.
void Iwdg::restart_count(std::uint32_t value) {
  count_ = value;
  anchor_ = scheduler_.now();
  tick_ = tick_now();
  // Out at the tick after the one that reaches 0.
  if (tick_ == 0)
    scheduler_.disarm(timeout_event_);
  else
    scheduler_.arm(timeout_event_, anchor_ + (static_cast<SimDuration>(count_) + 1) * tick_);
}

void Iwdg::conditions_changed() {
  // Restarting only on a different tick keeps the phase of the current cycle. counter() still uses
  // the old `tick_` here, so the time already counted is kept.
  if (tick_now() != tick_) restart_count(counter());
  for (Update* u : {&pr_update_, &rlr_update_}) {
    if (!u->pending) continue;
    if (rcc_.lsi_period() == 0) {
      scheduler_.disarm(u->event);
      // kNever marks the update as waiting; when the LSI returns it gets the full five cycles
      // again.
      u->due = kNever;
    } else if (u->due == kNever) {
      schedule_update(*u);
    }
  }
}

void Iwdg::timed_out() {
  // With `tick_` at 0, counter() holds at 0. This comes before the request, so nothing here
  // overwrites what the callback sets.
  tick_ = 0;
  count_ = 0;
  request_reset_(ResetCause::IndependentWatchdog);
}

// --- Registers -------------------------------------------------------------

std::uint32_t Iwdg::live_value(const RegisterRow& reg) const {
  switch (reg.offset) {
    case kPr: return pr_;
    case kRlr: return rlr_;
    case kSr: return (pr_update_.pending ? kPvu : 0) | (rlr_update_.pending ? kRvu : 0);
    default: return 0;  // KR reads 0
  }
}

bool Iwdg::accept_write(const RegisterRow& reg, const RegisterWrite& access) {
  (void)access;
  if (reg.offset != kPr && reg.offset != kRlr) return true;
  const std::string name(reg.name);
  if (!unlocked_) {
    report_warning(name + " write ignored: write access needs the key 0x5555 in KR first");
    return false;
  }
  if ((reg.offset == kPr ? pr_update_ : rlr_update_).pending) {
    report_warning(name + " write ignored: the previous one is still being applied (SR " +
                   (reg.offset == kPr ? "PVU" : "RVU") + " = 1)");
    return false;
  }
  return true;
}

void Iwdg::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  switch (reg.offset) {
    case kKr: {
      const std::uint32_t key = update.access.merged(0) & kKeyMask;
      // Any other key locks PR and RLR again, reload and start included.
      unlocked_ = key == kUnlock;
      if (key == kReload) {
        restart_count(rlr_);
      } else if (key == kStart && !running_) {
        // Set first, as tick_now() gives 0 while not running. If the LSI is still off, the count
        // waits at 0xFFF for conditions_changed().
        running_ = true;
        restart_count(kRlMask);
        rcc_.hold_lsi_on(true);
      }
      break;
    }
    case kPr: start_update(pr_update_, update.after); break;
    case kRlr: start_update(rlr_update_, update.after); break;
    default: break;
  }
}

void Iwdg::start_update(Update& update, std::uint32_t value) {
  update.value = value;
  update.pending = true;
  update.due = kNever;
  if (rcc_.lsi_period() != 0) schedule_update(update);
}

void Iwdg::schedule_update(Update& update) {
  update.due = scheduler_.now() + kUpdateLsiCycles * rcc_.lsi_period();
  scheduler_.arm(update.event, update.due);
}

void Iwdg::finish_update(Update& update, std::uint32_t& target) {
  update.pending = false;
  update.due = kNever;
  const bool prescaler = &target == &pr_;
  const std::uint32_t count = counter();
  target = update.value;
  // A new RLR value waits for the next reload. PR going from 6 to 7 keeps the divisor 256, so the
  // count isn't restarted.
  if (prescaler && tick_now() != tick_) restart_count(count);
}

}  // namespace vboard
