// Event queue of virtual time. Models own re-armable events (like hardware
// timers of their own); arming an event replaces its earlier due time.
// Events due at the same time run in the order they were armed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "time/sim_time.h"

namespace vboard {

class Scheduler {
 public:
  using EventId = std::uint32_t;
  using Callback = std::function<void(SimTime due)>;
  // A plain function and what it acts on: called without the indirection of
  // a std::function (for the events that come often).
  using Handler = void (*)(void* context, SimTime due);

  // Registers an event; it does nothing until armed.
  EventId create(Callback callback);
  EventId create(Handler handler, void* context);
  // (Re)arms `id` to run at `due`. `due` earlier than now() runs at the next
  // run_due() call, with its own `due` passed to the callback.
  void arm(EventId id, SimTime due);
  void disarm(EventId id);
  bool armed(EventId id) const;
  SimTime due_time(EventId id) const;  // kNever when disarmed

  // The time the board has reached: CPU accesses and events are stamped with it.
  SimTime now() const { return now_; }
  // Moves time forward (never backward) without running events.
  void advance_to(SimTime t) {
    if (t > now_) now_ = t;
  }

  // Earliest armed event, kNever if none.
  SimTime next_due() const { return earliest_due_; }
  // The event of next_due() (the first of them to run), kNone if none.
  static constexpr EventId kNone = ~EventId{0};
  EventId next_event() const { return earliest_; }
  // Runs, in order, every event due at or before `t`, advancing now() to each
  // event's due time and finally to `t`. Events armed by callbacks for times
  // <= t run in the same call.
  void run_until(SimTime t);
  // Runs the events of the earliest due time, as run_until(that time) does,
  // when it is at or before `t`; says whether there were any.
  bool run_earliest(SimTime t) {
    const SimTime due = next_due();
    if (due > t) return false;
    run_until(due);
    return true;
  }

  // Entries in the queue: the armed events, each once however often it is
  // re-armed.
  std::size_t queued() const { return armed_.size(); }

 private:
  static constexpr std::uint32_t kNotQueued = ~std::uint32_t{0};
  struct Slot {
    SimTime due = kNever;
    std::uint64_t order = 0;               // arming order breaks ties
    std::uint32_t position = kNotQueued;   // in armed_
    Handler handler = nullptr;
    void* context = nullptr;
  };
  bool before(EventId a, EventId b) const {
    const Slot& x = slots_[a];
    const Slot& y = slots_[b];
    return x.due != y.due ? x.due < y.due : x.order < y.order;
  }
  // earliest_ looked for afresh among the armed events.
  void find_earliest();
  // Takes `id` out of the queue; it stays disarmed.
  void remove(EventId id);

  std::vector<Slot> slots_;
  // The std::function callbacks, each the context of its event. A deque: a
  // callback creating an event leaves the running callback in place.
  std::deque<Callback> callbacks_;
  // The armed events, in no order (a board arms a handful at a time); each
  // slot knows its place, so re-arming leaves no entry behind. earliest_ is
  // the first of them on (due, order), kNone when there are none: arming
  // compares with it, only taking it out or moving it later looks again.
  std::vector<EventId> armed_;
  EventId earliest_ = kNone;
  SimTime earliest_due_ = kNever;  // earliest_'s, kept with it: asked at every slice
  std::uint64_t next_order_ = 0;
  SimTime now_ = 0;
};

}  // namespace vboard
