#include "time/scheduler.h"

namespace vboard {

Scheduler::EventId Scheduler::create(Callback callback) {
  callbacks_.push_back(std::move(callback));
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
  slot.order = next_order_++;
  if (slot.position == kNotQueued) {
    heap_.push_back(id);
    slot.position = static_cast<std::uint32_t>(heap_.size() - 1);
    sift_up(slot.position);
    return;
  }
  // Earlier or later than before: whichever way it has to move.
  settle(slot.position);
}

void Scheduler::disarm(EventId id) {
  if (slots_.at(id).position != kNotQueued) remove(id);
}

bool Scheduler::armed(EventId id) const { return slots_.at(id).due != kNever; }

SimTime Scheduler::due_time(EventId id) const { return slots_.at(id).due; }

void Scheduler::sift_up(std::uint32_t position) {
  const EventId id = heap_[position];
  while (position > 0) {
    const std::uint32_t parent = (position - 1) / 2;
    if (!before(id, heap_[parent])) break;
    place(position, heap_[parent]);
    position = parent;
  }
  place(position, id);
}

void Scheduler::sift_down(std::uint32_t position) {
  const EventId id = heap_[position];
  const auto size = static_cast<std::uint32_t>(heap_.size());
  for (;;) {
    std::uint32_t child = 2 * position + 1;
    if (child >= size) break;
    if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], id)) break;
    place(position, heap_[child]);
    position = child;
  }
  place(position, id);
}

void Scheduler::remove(EventId id) {
  Slot& slot = slots_[id];
  const std::uint32_t position = slot.position;
  slot.due = kNever;
  slot.position = kNotQueued;
  const EventId last = heap_.back();
  heap_.pop_back();
  if (last == id) return;
  place(position, last);
  settle(position);
}

void Scheduler::settle(std::uint32_t position) {
  if (position > 0 && before(heap_[position], heap_[(position - 1) / 2])) {
    sift_up(position);
  } else {
    sift_down(position);
  }
}

void Scheduler::run_until(SimTime t) {
  while (!heap_.empty()) {
    const EventId id = heap_.front();
    const SimTime due = slots_[id].due;
    if (due > t) break;
    remove(id);
    advance_to(due);
    // Taken out first: a handler creating events may move the slots.
    const Handler handler = slots_[id].handler;
    handler(slots_[id].context, due);
  }
  advance_to(t);
}

}  // namespace vboard
