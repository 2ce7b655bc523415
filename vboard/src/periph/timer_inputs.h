// The input stage of a timer, from its pins to the slave-mode controller:
//   ETR pin -> polarity (ETP) -> prescaler (ETPS) -> filter (ETF) -> ETRF
//   TI1 pin -> filter (IC1F) -> TI1F,  TI2 pin -> filter (IC2F) -> TI2F
// each filtered signal reaching the counter logic a resynchronisation delay
// of the timer clock after the filter's output changed.
//
// Event-driven: the stage reports the time of its next change and delivers
// the filtered edges one by one; the timer interprets them (clock, trigger,
// gate) by its slave-mode settings. While nothing uses the stage (no external
// clock, no slave mode) it only notes the pin levels and costs no events; it
// starts settled on them when it is put to use.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "periph/timer_input_filter.h"
#include "time/sim_time.h"

namespace vboard::tim {

enum class TimerInput : std::uint8_t { Etr, Ti1, Ti2 };
inline constexpr std::size_t kTimerInputs = 3;

// A filtered, resynchronised level change as the counter logic sees it.
struct InputEdge {
  TimerInput input;
  bool level;  // ETRF (after polarity and prescaler), TI1F or TI2F (before CCxP)
};

struct InputSettings {
  SimTime origin = 0;      // the timer clock's first edge: the sampling clocks divide it from here
  SimDuration clock = 0;   // one timer clock (CK_INT); 0 while stopped
  std::uint32_t dts_clocks = 1;  // tDTS in timer clocks (CR1 CKD)
  unsigned etf = 0, etps = 0;    // SMCR fields
  bool etp = false;
  std::array<unsigned, 2> icf{};  // CCMR1 IC1F, IC2F
  bool in_use = false;            // an external clock or the slave-mode controller reads the stage
  bool operator==(const InputSettings&) const = default;
};

// Timer clocks from a filter's output change to the counter logic.
inline constexpr unsigned kResyncClocks = 2;

class TimerInputs {
 public:
  // Pins at their present levels, filters settled on them, nothing pending.
  void reset(const InputSettings& settings, const std::array<bool, kTimerInputs>& pins);
  // New settings from `now` on (polarity and prescaler act at once).
  void configure(const InputSettings& settings, SimTime now);
  // A pin's level at `when`; the caller has stepped every event due by `when`.
  void pin_changed(TimerInput input, bool high, SimTime when);

  // Time of the stage's next event, kNever if none (unused, the stage is
  // settled on its pins and takes no changes: nothing is pending).
  SimTime next_event() const { return settings_.in_use ? next_pending() : kNever; }
  // Carries out the event due at `when` (== next_event()); a filtered edge
  // reaching the counter logic is returned.
  std::optional<InputEdge> step(SimTime when);

  // The level the counter logic has last been given.
  bool level(TimerInput input) const { return delivered_[index(input)]; }

 private:
  SimTime next_pending() const;  // the earliest delivery or filter change, in use
  static std::size_t index(TimerInput input) { return static_cast<std::size_t>(input); }
  void feed_etr(SimTime when);
  void apply_filter_settings(SimTime now);
  void settle_on_pins();

  struct Delivery {
    SimTime when;
    InputEdge edge;
  };

  InputSettings settings_;
  std::array<bool, kTimerInputs> pins_{};
  // ETR: pin xor ETP, and the prescaler's output ETRP: with ETPS = /2, /4, /8
  // it toggles every 1, 2, 4 rising edges, so it rises once every 2, 4, 8.
  bool etr_polarised_ = false, etrp_ = false;
  unsigned etr_edges_ = 0;
  std::array<InputFilter, kTimerInputs> filters_;
  std::deque<Delivery> deliveries_;  // in time order
  std::array<bool, kTimerInputs> delivered_{};
};

}  // namespace vboard::tim
