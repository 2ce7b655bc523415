/*
 * Runs events in order of due time, ties going to the one armed first. Armed events sit unordered
 * in armed_ while earliest_ caches the first, so a full scan happens only when that one is removed
 * or re-armed.
 */
#include "time/scheduler.h"

namespace vboard {

Scheduler::EventId Scheduler::create(Callback callback) {
  callbacks_.push_back(std::move(callback));
  // push_back on a deque moves no existing element, so this address stays valid as the event's
  // context.
  return create([](void* callback, SimTime due) { (*static_cast<Callback*>(callback))(due); }, &callbacks_.back());
}

Scheduler::EventId Scheduler::create(Handler handler, void* context) {
  Slot slot;
  slot.handler = handler;
  slot.context = context;
  slots_.push_back(slot);
  return static_cast<EventId>(slots_.size() - 1);
}

void Scheduler::arm(EventId id, SimTime due) {
  Slot& slot = slots_.at(id);
  slot.due = due;
  // Re-arming takes a new number too: with A and B due at 10, arming A again for 10 puts it after
  // B.
  slot.order = next_order_++;
  if (slot.position == kNotQueued) {
    slot.position = static_cast<std::uint32_t>(armed_.size());
    armed_.push_back(id);
  }
  if (earliest_ == kNone || before(id, earliest_)) {
    earliest_ = id;
    earliest_due_ = due;
  } else if (earliest_ == id) {
    find_earliest();  // re-armed: it may no longer be the first
  }
}

void Scheduler::disarm(EventId id) {
  if (slots_.at(id).position != kNotQueued) remove(id);
}

bool Scheduler::armed(EventId id) const { return slots_.at(id).due != kNever; }

SimTime Scheduler::due_time(EventId id) const { return slots_.at(id).due; }

void Scheduler::find_earliest() {
  earliest_ = kNone;
  for (const EventId id : armed_) {
    if (earliest_ == kNone || before(id, earliest_)) earliest_ = id;
  }
  earliest_due_ = earliest_ == kNone ? kNever : slots_[earliest_].due;
}

void Scheduler::remove(EventId id) {
  Slot& slot = slots_[id];
  const std::uint32_t position = slot.position;
  slot.due = kNever;
  slot.position = kNotQueued;
  // The last entry fills the gap: taking 4 out of {4, 7, 9} leaves {9, 7}, and slot 9's position
  // becomes 0.
  const EventId last = armed_.back();
  armed_.pop_back();
  if (last != id) {
    armed_[position] = last;
    slots_[last].position = position;
  }
  if (earliest_ == id) find_earliest();
}

void Scheduler::run_until(SimTime t) {
  while (earliest_ != kNone) {
    const EventId id = earliest_;
    const SimTime due = slots_[id].due;
    if (due > t) break;
    // Dequeued before its handler runs, so the handler can arm the same event again.
    remove(id);
    advance_to(due);
    // Taken out first: a handler creating events may move the slots.
    const Handler handler = slots_[id].handler;
    handler(slots_[id].context, due);
  }
  advance_to(t);
}

}  // namespace vboard
