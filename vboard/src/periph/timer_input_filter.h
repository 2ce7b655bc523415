// The digital filter of a timer input (ETRP -> ETRF, TI1 -> TI1F, TI2 -> TI2F):
// the input is sampled on the grid of its sampling clock and the output takes
// a new level once N consecutive samples have shown that level.
//
// Computed from the input's edge times, never sample by sample: a level that
// holds for minutes costs one calculation. A sample taken at time s sees the
// level the input had just before s, so a change at t is first seen by the
// first sample strictly after t, and a change that falls on a sample instant
// cannot race with that sample.
#pragma once

#include <cstdint>

#include "time/sim_time.h"

namespace vboard::tim {

// The sampling of a filter field (SMCR ETF or CCMRx ICxF, 0..15):
// the sampling period in timer clocks (CK_INT) and the number of equal samples.
struct FilterSetting {
  std::uint32_t sample_clocks;
  unsigned samples;
  bool operator==(const FilterSetting&) const = default;
};

// `dts_clocks`: tDTS in timer clocks from CR1 CKD (1, 2 or 4).
// 0: no filter, sampled at fDTS; 1-3: fCK_INT with N = 2, 4, 8; 4-5: fDTS/2,
// N = 6, 8; 6-7: fDTS/4, N = 6, 8; 8-9: fDTS/8, N = 6, 8; 10-12: fDTS/16,
// N = 5, 6, 8; 13-15: fDTS/32, N = 5, 6, 8.
constexpr FilterSetting filter_setting(unsigned field, std::uint32_t dts_clocks) {
  struct Row {
    bool from_dts;
    std::uint32_t divider;
    unsigned samples;
  };
  constexpr Row kRows[16] = {{true, 1, 1},   {false, 1, 2},  {false, 1, 4},  {false, 1, 8},
                             {true, 2, 6},   {true, 2, 8},   {true, 4, 6},   {true, 4, 8},
                             {true, 8, 6},   {true, 8, 8},   {true, 16, 5},  {true, 16, 6},
                             {true, 16, 8},  {true, 32, 5},  {true, 32, 6},  {true, 32, 8}};
  const Row& r = kRows[field & 0xF];
  return {r.divider * (r.from_dts ? dts_clocks : 1u), r.samples};
}

class InputFilter {
 public:
  // Input and output both at `level`, no change pending (reset, or a new pin).
  void reset(bool level);

  // Sample m is taken at origin + m x period; period 0 is a stopped clock,
  // which takes no samples. A change of grid or N restarts a run in progress
  // from the first sample after `now`.
  void configure(SimTime origin, SimDuration period, unsigned samples, SimTime now);

  // The input takes `level` at `when`. Calls come in time order, and the
  // caller has settled every change pending at or before `when` first.
  void input(bool level, SimTime when);

  bool input_level() const { return in_; }
  bool output() const { return out_; }
  // When the output takes the input's level, kNever while it will not.
  SimTime pending() const;
  // Carries out the pending change if it is due by `t`; true if it did.
  bool settle(SimTime t);

 private:
  std::uint64_t first_sample_after(SimTime t) const;
  SimTime sample_time(std::uint64_t m) const { return origin_ + m * period_; }

  bool in_ = false, out_ = false;
  SimTime origin_ = 0;
  SimDuration period_ = 0;
  unsigned samples_ = 1;
  // A run: samples from run_start_ on have shown the input's level, which
  // differs from the output.
  bool run_ = false;
  std::uint64_t run_start_ = 0;
  // The input went back to the output's level during a run: the run breaks at
  // sample break_at_, unless the input leaves that level again before it.
  bool broken_ = false;
  std::uint64_t break_at_ = 0;
};

}  // namespace vboard::tim
