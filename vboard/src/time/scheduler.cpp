/*
 * Keeps armed events in a heap and runs them in due order as virtual time advances. Re-arming or
 * disarming bumps the slot's generation, which makes the old heap entry stale; it is discarded on
 * reaching the top or when compact() sweeps the queue. run_until() skips stale entries the same
 * way.
 */
#include "time/scheduler.h"

#include <algorithm>
#include <functional>

namespace vboard {

Scheduler::EventId Scheduler::create(Callback callback) {
  slots_.push_back(Slot{kNever, 0});
  callbacks_.push_back(std::move(callback));
  return static_cast<EventId>(slots_.size() - 1);
}

void Scheduler::arm(EventId id, SimTime due) {
  Slot& slot = slots_.at(id);
  moved_from(slot.due);
  if (due < earliest_) earliest_ = due;
  slot.due = due;
  ++slot.generation;
  // This event's old entry is already stale, so it goes too: with 4 events the sweep starts at 24
  // entries and leaves at most 3.
  if (queue_.size() >= 2 * slots_.size() + 16) compact();
  queue_.push_back(Entry{due, next_order_++, id, slot.generation});
  std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
}

void Scheduler::compact() {
  std::erase_if(queue_, [this](const Entry& e) { return !live(e); });
  std::make_heap(queue_.begin(), queue_.end(), std::greater<>{});
}

void Scheduler::disarm(EventId id) {
  Slot& slot = slots_.at(id);
  moved_from(slot.due);
  slot.due = kNever;
  ++slot.generation;
}

bool Scheduler::armed(EventId id) const { return slots_.at(id).due != kNever; }

SimTime Scheduler::due_time(EventId id) const { return slots_.at(id).due; }

void Scheduler::advance_to(SimTime t) { now_ = std::max(now_, t); }

void Scheduler::drop_stale() const {
  while (!queue_.empty() && !live(queue_.front())) {
    std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
    queue_.pop_back();
  }
}

void Scheduler::find_earliest() const {
  drop_stale();
  earliest_ = queue_.empty() ? kNever : queue_.front().due;
  earliest_known_ = true;
}

void Scheduler::run_until(SimTime t) {
  for (;;) {
    drop_stale();
    if (queue_.empty() || queue_.front().due > t) break;
    std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
    const Entry e = queue_.back();
    queue_.pop_back();
    Slot& slot = slots_[e.id];
    moved_from(slot.due);
    // Disarm before the callback, which may re-arm this event; clearing afterwards would cancel
    // that.
    slot.due = kNever;
    ++slot.generation;
    // An event due at 5 when now is 8 leaves the clock at 8.
    advance_to(e.due);
    // Called in place: creating events moves no callback.
    callbacks_[e.id](e.due);
  }
  advance_to(t);
}

}  // namespace vboard
