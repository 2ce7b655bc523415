// A clock tree for model tests: each clock a settable frequency, the chip's
// 72 MHz tree by default, with the change notice the real one gives.
#pragma once

#include <cstdint>

#include "common/clock_tree.h"
#include "time/sim_time.h"

namespace vboard::test {

class FakeClockTree final : public ClockTree {
 public:
  FakeClockTree() = default;
  // Every clock of the core and both buses at `hz`.
  explicit FakeClockTree(std::uint64_t hz) { set_all(hz); }

  SimDuration sysclk_period() const override { return sysclk; }
  SimDuration hclk_period() const override { return hclk; }
  SimDuration pclk_period(ApbBus bus) const override { return bus == ApbBus::Apb1 ? apb1 : apb2; }
  SimDuration timer_clock_period(ApbBus bus) const override { return bus == ApbBus::Apb1 ? timer1 : timer2; }
  SimDuration lse_period() const override { return lse; }
  SimDuration lsi_period() const override { return lsi; }
  SimDuration rtc_clock_period() const override { return rtc; }

  void set_all(std::uint64_t hz) {
    sysclk = hclk = apb1 = apb2 = timer1 = timer2 = period_of(hz);
    notify_change();
  }
  void set_hclk(std::uint64_t hz) {
    sysclk = hclk = period_of(hz);
    notify_change();
  }
  void set_timer_clock(std::uint64_t hz) {
    timer1 = timer2 = period_of(hz);
    notify_change();
  }
  // After setting fields directly.
  void changed() { notify_change(); }

  SimDuration sysclk = period_of(72'000'000), hclk = period_of(72'000'000);
  SimDuration apb1 = period_of(36'000'000), apb2 = period_of(72'000'000);
  SimDuration timer1 = period_of(72'000'000), timer2 = period_of(72'000'000);
  SimDuration lse = 0, lsi = 0, rtc = 0;  // stopped
};

}  // namespace vboard::test
