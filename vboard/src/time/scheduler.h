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

  // Registers an event; it does nothing until armed.
  EventId create(Callback callback);
  // (Re)arms `id` to run at `due`. `due` earlier than now() runs at the next
  // run_due() call, with its own `due` passed to the callback.
  void arm(EventId id, SimTime due);
  void disarm(EventId id);
  bool armed(EventId id) const;
  SimTime due_time(EventId id) const;  // kNever when disarmed

  // The time the board has reached: CPU accesses and events are stamped with it.
  SimTime now() const { return now_; }
  // Moves time forward (never backward) without running events.
  void advance_to(SimTime t);

  // Earliest armed event, kNever if none. Kept from one call to the next
  // until arming, disarming or running changes it.
  SimTime next_due() const {
    if (!earliest_known_) find_earliest();
    return earliest_;
  }
  // Runs, in order, every event due at or before `t`, advancing now() to each
  // event's due time and finally to `t`. Events armed by callbacks for times
  // <= t run in the same call.
  void run_until(SimTime t);

  // Entries in the queue, live or left behind by re-arming; at most about
  // twice the number of events.
  std::size_t queued() const { return queue_.size(); }

 private:
  struct Slot {
    SimTime due = kNever;
    std::uint64_t generation = 0;
  };
  struct Entry {
    SimTime due;
    std::uint64_t order;  // arming order breaks ties
    EventId id;
    std::uint64_t generation;
    bool operator>(const Entry& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  bool live(const Entry& e) const { return slots_[e.id].generation == e.generation; }
  void drop_stale() const;
  void find_earliest() const;
  // The earliest due time may have moved from `due`, the time of an event
  // that was just re-armed, disarmed or run.
  void moved_from(SimTime due) {
    if (due == earliest_) earliest_known_ = false;
  }
  // Re-arming leaves the earlier entry behind until it reaches the top; this
  // drops them all once they outnumber the events, so the queue stays as
  // small as the number of events however often they are re-armed.
  void compact();

  std::vector<Slot> slots_;
  // A deque: a callback creating an event leaves the running callback in place.
  std::deque<Callback> callbacks_;
  mutable std::vector<Entry> queue_;  // a min-heap on (due, order)
  mutable SimTime earliest_ = kNever;
  mutable bool earliest_known_ = true;
  std::uint64_t next_order_ = 0;
  SimTime now_ = 0;
};

}  // namespace vboard
