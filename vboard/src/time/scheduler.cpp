#include "time/scheduler.h"

#include <algorithm>

namespace vboard {

Scheduler::EventId Scheduler::create(Callback callback) {
  slots_.push_back(Slot{std::move(callback), kNever, 0});
  return static_cast<EventId>(slots_.size() - 1);
}

void Scheduler::arm(EventId id, SimTime due) {
  Slot& slot = slots_.at(id);
  slot.due = due;
  ++slot.generation;
  queue_.push(Entry{due, next_order_++, id, slot.generation});
}

void Scheduler::disarm(EventId id) {
  Slot& slot = slots_.at(id);
  slot.due = kNever;
  ++slot.generation;
}

bool Scheduler::armed(EventId id) const { return slots_.at(id).due != kNever; }

SimTime Scheduler::due_time(EventId id) const { return slots_.at(id).due; }

void Scheduler::advance_to(SimTime t) { now_ = std::max(now_, t); }

void Scheduler::drop_stale() const {
  while (!queue_.empty()) {
    const Entry& top = queue_.top();
    if (slots_[top.id].generation == top.generation) return;
    queue_.pop();
  }
}

SimTime Scheduler::next_due() const {
  drop_stale();
  return queue_.empty() ? kNever : queue_.top().due;
}

void Scheduler::run_until(SimTime t) {
  for (;;) {
    drop_stale();
    if (queue_.empty() || queue_.top().due > t) break;
    Entry e = queue_.top();
    queue_.pop();
    Slot& slot = slots_[e.id];
    slot.due = kNever;
    ++slot.generation;
    advance_to(e.due);
    // Copy: the callback may re-arm (and so touch) its own slot.
    Callback cb = slot.callback;
    cb(e.due);
  }
  advance_to(t);
}

}  // namespace vboard
