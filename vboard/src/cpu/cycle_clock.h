// The core's anchor from cycles to virtual time:
//   time_at(c) = anchor_time + (c - anchor_cycles) x period.
// A change of HCLK re-anchors at the current cycle, so the cycles before and
// after it each count at their own period and nothing drifts.
#pragma once

#include <algorithm>
#include <cstdint>

#include "time/sim_time.h"

namespace vboard {

class CycleClock {
 public:
  static constexpr std::uint64_t kNeverCycles = ~std::uint64_t{0};

  explicit CycleClock(SimDuration period = 1, SimTime start = 0) : period_(std::max<SimDuration>(1, period)), time_(start) {}

  SimDuration period() const { return period_; }
  SimTime time_at(std::uint64_t cycles) const { return time_ + (cycles - cycles_) * period_; }

  // The first cycle count whose time is at or past `t`, for a core at `now`
  // (at least `now`; kNeverCycles for kNever).
  std::uint64_t cycles_reaching(SimTime t, std::uint64_t now) const {
    const SimTime n = time_at(now);
    if (t <= n) return now;
    if (t == kNever) return kNeverCycles;
    return now + (t - n + period_ - 1) / period_;
  }

  // New period from cycle `now` on.
  void set_period(SimDuration period, std::uint64_t now) {
    anchor(time_at(now), now);
    period_ = std::max<SimDuration>(1, period);
  }
  // Cycle `now` is at time `t` (time moved on while the core did not run).
  void anchor(SimTime t, std::uint64_t now) {
    time_ = t;
    cycles_ = now;
  }

 private:
  SimDuration period_;
  SimTime time_;
  std::uint64_t cycles_ = 0;
};

}  // namespace vboard
