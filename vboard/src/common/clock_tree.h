// The clocks that RCC derives, as periods in quanta (0 = stopped). RCC
// implements it; the CPU, SysTick and timers read it and are told of changes.
#pragma once

#include <functional>
#include <vector>

#include "time/sim_time.h"

namespace vboard {

enum class ApbBus { Apb1, Apb2 };

class ClockTree {
 public:
  virtual ~ClockTree() = default;
  virtual SimDuration sysclk_period() const = 0;
  virtual SimDuration hclk_period() const = 0;  // core, AHB, SysTick (CLKSOURCE=1)
  virtual SimDuration pclk_period(ApbBus bus) const = 0;
  // Timer kernel clock: PCLK when the APB prescaler is 1, else 2 x PCLK.
  virtual SimDuration timer_clock_period(ApbBus bus) const = 0;
  virtual SimDuration lse_period() const = 0;  // 0 while the LSE is not running
  virtual SimDuration lsi_period() const = 0;  // 0 while the LSI is not running
  virtual SimDuration rtc_clock_period() const = 0;

  // Called after any change of a derived clock, before the next access runs.
  // Listening does not change the clocks, so readers holding a const
  // reference may subscribe.
  using Listener = std::function<void()>;
  void on_change(Listener listener) const { listeners_.push_back(std::move(listener)); }

 protected:
  void notify_change() const {
    for (const auto& l : listeners_) l();
  }

 private:
  mutable std::vector<Listener> listeners_;
};

}  // namespace vboard
