// Timer input stage: ETR polarity and prescaler, the three filters, and the
// resynchronisation delay before the counter logic sees a filtered edge.
#include "periph/timer_inputs.h"

#include <algorithm>

namespace vboard::tim {

namespace {
constexpr unsigned kEtrPrescaler[4] = {1, 2, 4, 8};
}  // namespace

void TimerInputs::reset(const InputSettings& settings, const std::array<bool, kTimerInputs>& pins) {
  settings_ = settings;
  pins_ = pins;
  settle_on_pins();
  apply_filter_settings(settings_.origin);
}

// Prescaler restarted, every filter's input and output at its pin's level,
// nothing pending.
void TimerInputs::settle_on_pins() {
  etr_polarised_ = pins_[index(TimerInput::Etr)] != settings_.etp;
  etr_edges_ = 0;
  etrp_ = settings_.etps == 0 ? etr_polarised_ : false;
  filters_[index(TimerInput::Etr)].reset(etrp_);
  filters_[index(TimerInput::Ti1)].reset(pins_[index(TimerInput::Ti1)]);
  filters_[index(TimerInput::Ti2)].reset(pins_[index(TimerInput::Ti2)]);
  for (std::size_t i = 0; i < kTimerInputs; ++i) delivered_[i] = filters_[i].output();
  deliveries_.clear();
}

void TimerInputs::configure(const InputSettings& settings, SimTime now) {
  if (settings == settings_) return;
  const bool prescaler_changed = settings.etps != settings_.etps;
  const bool use_changed = settings.in_use != settings_.in_use;
  settings_ = settings;
  apply_filter_settings(now);
  if (use_changed || !settings_.in_use) {
    settle_on_pins();
  } else if (prescaler_changed) {
    // The prescaler starts afresh: undivided it passes the input through,
    // divided its output starts low.
    etr_edges_ = 0;
    etr_polarised_ = pins_[index(TimerInput::Etr)] != settings_.etp;
    etrp_ = settings_.etps == 0 ? etr_polarised_ : false;
    filters_[index(TimerInput::Etr)].input(etrp_, now);
  } else {
    feed_etr(now);  // a polarity change is an edge for the prescaler
  }
}

void TimerInputs::apply_filter_settings(SimTime now) {
  const unsigned fields[kTimerInputs] = {settings_.etf, settings_.icf[0], settings_.icf[1]};
  for (std::size_t i = 0; i < kTimerInputs; ++i) {
    const FilterSetting f = filter_setting(fields[i], settings_.dts_clocks);
    filters_[i].configure(settings_.origin, settings_.clock * f.sample_clocks, f.samples, now);
  }
}

void TimerInputs::pin_changed(TimerInput input, bool high, SimTime when) {
  pins_[index(input)] = high;
  if (!settings_.in_use) return;
  if (input == TimerInput::Etr) {
    feed_etr(when);
  } else {
    filters_[index(input)].input(high, when);
  }
}

void TimerInputs::feed_etr(SimTime when) {
  const bool polarised = pins_[index(TimerInput::Etr)] != settings_.etp;
  if (polarised == etr_polarised_) return;
  etr_polarised_ = polarised;
  if (settings_.etps == 0) {
    etrp_ = polarised;
  } else if (polarised && ++etr_edges_ == kEtrPrescaler[settings_.etps] / 2) {
    etr_edges_ = 0;
    etrp_ = !etrp_;
  }
  filters_[index(TimerInput::Etr)].input(etrp_, when);
}

SimTime TimerInputs::next_pending() const {
  SimTime next = deliveries_.empty() ? kNever : deliveries_.front().when;
  for (const InputFilter& f : filters_) next = std::min(next, f.pending());
  return next;
}

std::optional<InputEdge> TimerInputs::step(SimTime when) {
  if (!deliveries_.empty() && deliveries_.front().when <= when) {
    const InputEdge edge = deliveries_.front().edge;
    deliveries_.pop_front();
    delivered_[index(edge.input)] = edge.level;
    return edge;
  }
  for (std::size_t i = 0; i < kTimerInputs; ++i) {
    if (!filters_[i].settle(when)) continue;
    const Delivery d{when + kResyncClocks * settings_.clock,
                     InputEdge{static_cast<TimerInput>(i), filters_[i].output()}};
    // Keep time order even across a change of the timer clock.
    auto at = std::upper_bound(deliveries_.begin(), deliveries_.end(), d.when,
                               [](SimTime t, const Delivery& x) { return t < x.when; });
    deliveries_.insert(at, d);
  }
  return std::nullopt;
}

}  // namespace vboard::tim
