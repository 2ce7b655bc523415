// Timer behaviour: counting from the prescaled timer clock, update events,
// compare matches, output references, the output stage and interrupt lines.
//
// The counter is never ticked. Between events it is
//   count(t) = anchor_count + (anchor_phase + clocks since anchor_time) / (PSC + 1)
// and the model schedules only its next event: the overflow, a compare match
// that changes a flag or an output, or a dead-time delayed edge.
#include "periph/timer.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "core/interrupt_lines.h"
#include "periph/register_access.h"

namespace vboard {

using namespace tim;

const TimerConfig& timer_config(TimerId id) {
  static const TimerConfig kConfigs[] = {
      {TimerId::Tim1, "TIM1", ApbBus::Apb2, true, 24, 25, 26, 27, -1},
      {TimerId::Tim2, "TIM2", ApbBus::Apb1, false, -1, -1, -1, -1, 28},
      {TimerId::Tim3, "TIM3", ApbBus::Apb1, false, -1, -1, -1, -1, 29},
      {TimerId::Tim4, "TIM4", ApbBus::Apb1, false, -1, -1, -1, -1, 30},
  };
  return kConfigs[static_cast<std::size_t>(id)];
}

Timer::Timer(TimerId id, Scheduler& scheduler, Diagnostics& diagnostics, const ClockTree& clocks,
             const ClockGate* gate)
    : config_(timer_config(id)), scheduler_(scheduler), diagnostics_(diagnostics), clocks_(clocks), gate_(gate) {
  event_ = scheduler_.create([this](SimTime due) {
    advance_to(due);
    reschedule();
  });
  reset_registers();
  period_ = clock_period();
}

void Timer::connect_interrupts(InterruptLines& lines) {
  irq_ = &lines;
  const int irqs[] = {config_.irq_break, config_.irq_update, config_.irq_trigger_com, config_.irq_cc, config_.irq_global};
  for (std::size_t i = 0; i < irq_levels_.size(); ++i) {
    irq_levels_[i] = false;
    if (irqs[i] >= 0) irq_->set_irq_level(irqs[i], false);
  }
  update_irqs();
}

void Timer::connect_pins(Afio& afio, const std::array<GpioPort*, 5>& ports) {
  afio_ = &afio;
  ports_ = ports;
  for (GpioPort* p : ports_)
    if (p) p->add_input_listener(*this);
  afio.on_remap_change([this] { route_pins(scheduler_.now()); });
  route_pins(scheduler_.now());
}

void Timer::reset() {
  const SimTime now = scheduler_.now();
  reset_registers();
  period_ = clock_period();
  refresh_outputs(now);
  update_irqs();
  reschedule();
}

void Timer::clock_changed() {
  const SimTime now = scheduler_.now();
  advance_to(now);
  const SimDuration period = clock_period();
  if (period == period_) return;
  reanchor(now);
  anchor_time_ = now;  // the new clock's first edge comes one new period from now
  period_ = period;
  reschedule();
}

std::uint32_t Timer::counter() {
  const SimTime now = scheduler_.now();
  advance_to(now);
  reschedule();
  return anchor_count_ + static_cast<std::uint32_t>(ticks_until(now));
}

bool Timer::reference(unsigned channel) const { return ref_.at(channel); }

AltOutput Timer::output(TimerSignal signal) const { return outputs_.at(static_cast<std::size_t>(signal)); }

// --- Counting ------------------------------------------------------------------

SimDuration Timer::clock_period() const {
  if (gate_ && !gate_->clock_enabled()) return 0;
  return clocks_.timer_clock_period(config_.bus);
}

// The counter is blocked while the active auto-reload value is 0.
bool Timer::running() const { return (cr1_ & kCen) && period_ != 0 && arr_active_ != 0; }

// Up-counting overflows after ARR; a counter written above ARR runs to 0xFFFF first.
std::uint32_t Timer::top() const { return anchor_count_ <= arr_active_ ? arr_active_ : 0xFFFF; }

std::uint64_t Timer::ticks_until(SimTime t) const {
  if (!running() || t <= anchor_time_) return 0;
  const std::uint64_t clocks = (t - anchor_time_) / period_;
  return (anchor_phase_ + clocks) / (psc_active_ + 1ull);
}

SimTime Timer::time_of_tick(std::uint64_t k) const {
  return anchor_time_ + (k * (psc_active_ + 1ull) - anchor_phase_) * period_;
}

void Timer::reanchor(SimTime t) {
  if (!running()) {
    anchor_time_ = std::max(anchor_time_, t);
    return;
  }
  if (t <= anchor_time_) return;
  const std::uint64_t clocks = (t - anchor_time_) / period_;
  const std::uint64_t total = anchor_phase_ + clocks;
  anchor_count_ += static_cast<std::uint32_t>(total / (psc_active_ + 1ull));
  anchor_phase_ = static_cast<std::uint32_t>(total % (psc_active_ + 1ull));
  anchor_time_ += clocks * period_;
}

bool Timer::is_output(unsigned channel) const { return field(ccmr_[channel / 2], 8 * (channel % 2), 2) == 0; }

OcMode Timer::oc_mode(unsigned channel) const {
  return static_cast<OcMode>(field(ccmr_[channel / 2], 8 * (channel % 2) + 4, 3));
}

bool Timer::preload(unsigned channel) const { return bit(ccmr_[channel / 2], 8 * (channel % 2) + 3); }

bool Timer::match_matters(unsigned channel) const {
  if (!is_output(channel)) return false;
  if (!(sr_ & (kCc1 << channel))) return true;  // the flag would be set
  switch (oc_mode(channel)) {
    case OcMode::ActiveOnMatch:
    case OcMode::InactiveOnMatch:
    case OcMode::Toggle:
    case OcMode::Pwm1:
    case OcMode::Pwm2: return true;
    default: return false;
  }
}

std::uint64_t Timer::next_tick_event() const {
  if (!running()) return 0;
  const std::uint32_t t = top();
  std::uint64_t k = t + 1ull - anchor_count_;  // overflow
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const std::uint32_t v = ccr_active_[ch];
    if (v > anchor_count_ && v <= t && match_matters(ch)) k = std::min<std::uint64_t>(k, v - anchor_count_);
  }
  return k;
}

SimTime Timer::next_edge_time() const {
  SimTime e = kNever;
  for (std::size_t i = 0; i < dt_oc_rise_.size(); ++i) e = std::min({e, dt_oc_rise_[i], dt_ocn_rise_[i]});
  return e;
}

void Timer::advance_to(SimTime t) {
  if (advancing_) return;
  advancing_ = true;
  for (;;) {
    const std::uint64_t k = next_tick_event();
    const SimTime tick_time = k ? time_of_tick(k) : kNever;
    const SimTime edge_time = next_edge_time();
    const SimTime e = std::min(tick_time, edge_time);
    if (e == kNever || e > t) break;
    if (edge_time <= tick_time) {
      on_edges(edge_time);
    } else {
      on_tick_event(tick_time, k);
    }
    refresh_outputs(e);
    update_irqs();
  }
  advancing_ = false;
}

void Timer::on_tick_event(SimTime when, std::uint64_t k) {
  const bool overflows = k == top() + 1ull - anchor_count_;
  anchor_time_ = when;
  anchor_phase_ = 0;
  if (overflows) {
    anchor_count_ = 0;
    overflow(when);
    return;
  }
  anchor_count_ += static_cast<std::uint32_t>(k);
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (is_output(ch) && ccr_active_[ch] == anchor_count_) compare_match(ch, when);
  refresh_levels(when);
}

// Counter wrapped to 0. With a repetition counter (TIM1) only every RCR+1-th
// overflow is an update event; UDIS suppresses the update event altogether.
void Timer::overflow(SimTime when) {
  bool update = true;
  if (config_.advanced && repetition_ > 0) {
    --repetition_;
    update = false;
  }
  if (update) {
    if (cr1_ & kUdis) {
      repetition_ = rcr_;
    } else {
      update_event(false);
    }
  }
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (is_output(ch) && ccr_active_[ch] == 0) compare_match(ch, when);
  refresh_levels(when);
}

void Timer::update_event(bool from_ug) {
  psc_active_ = psc_;
  arr_active_ = arr_;
  ccr_active_ = ccr_;
  repetition_ = rcr_;
  // URS: only a counter overflow sets UIF, not UG.
  if (!(from_ug && (cr1_ & kUrs))) sr_ |= kUpdate;
  if (config_.advanced && (bdtr_ & kAoe) && !break_input_active()) bdtr_ |= kMoe;
}

void Timer::compare_match(unsigned channel, SimTime when) {
  sr_ |= kCc1 << channel;
  switch (oc_mode(channel)) {
    case OcMode::ActiveOnMatch: set_reference(channel, true, when); break;
    case OcMode::InactiveOnMatch: set_reference(channel, false, when); break;
    case OcMode::Toggle: set_reference(channel, !ref_[channel], when); break;
    default: break;  // frozen and forced modes keep their level; PWM levels follow in refresh_levels
  }
}

// References that are a function of the count (PWM) or constant (forced).
// PWM 1 up-counting: active while CNT < CCR, so CCR 0 is never active and
// CCR > ARR always.
void Timer::refresh_levels(SimTime when) {
  const std::uint32_t count = anchor_count_ + static_cast<std::uint32_t>(ticks_until(when));
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!is_output(ch)) continue;
    switch (oc_mode(ch)) {
      case OcMode::ForceInactive: set_reference(ch, false, when); break;
      case OcMode::ForceActive: set_reference(ch, true, when); break;
      case OcMode::Pwm1: set_reference(ch, count < ccr_active_[ch], when); break;
      case OcMode::Pwm2: set_reference(ch, count >= ccr_active_[ch], when); break;
      default: break;
    }
  }
}

// --- Output stage ----------------------------------------------------------------

SimDuration Timer::dead_time() const {
  const unsigned ckd = field(cr1_, kCkdShift, 2);
  const SimDuration dts = period_ << (ckd > 2 ? 2 : ckd);
  return dead_time_dts(bdtr_ & kDtgMask) * dts;
}

// The dead-time generator of a complementary pair: OCx follows the reference
// with its rising edge delayed, OCxN follows the inverted reference likewise. A
// pulse shorter than the dead time does not appear.
void Timer::set_reference(unsigned channel, bool level, SimTime when) {
  if (ref_[channel] == level) return;
  ref_[channel] = level;
  if (!config_.advanced || channel >= 3) return;
  const SimDuration dt = dead_time();
  if (level) {
    dt_ocn_[channel] = false;
    dt_ocn_rise_[channel] = kNever;
    if (dt == 0) dt_oc_[channel] = true;
    else dt_oc_rise_[channel] = when + dt;
  } else {
    dt_oc_[channel] = false;
    dt_oc_rise_[channel] = kNever;
    if (dt == 0) dt_ocn_[channel] = true;
    else dt_ocn_rise_[channel] = when + dt;
  }
}

void Timer::on_edges(SimTime when) {
  for (std::size_t i = 0; i < dt_oc_rise_.size(); ++i) {
    if (dt_oc_rise_[i] == when) {
      dt_oc_[i] = true;
      dt_oc_rise_[i] = kNever;
    }
    if (dt_ocn_rise_[i] == when) {
      dt_ocn_[i] = true;
      dt_ocn_rise_[i] = kNever;
    }
  }
}

// Pin-side OCx (index ch) and OCxN (index 4 + ch). General-purpose timers:
// CCxE enables OCx = OCxREF xor CCxP. TIM1 adds the main output enable and the
// off-state selections: with MOE, an enabled output follows its reference
// (through the dead-time generator when both of a pair are on; OCxN alone is
// OCxREF xor CCxNP, not inverted), and OSSR drives a disabled partner at its
// inactive level; without MOE, OSSI drives both at their idle levels OISx/OISxN
// while either is enabled, else the timer lets go of the pins.
std::array<AltOutput, Timer::kOutputs> Timer::compute_outputs() const {
  std::array<AltOutput, kOutputs> o{};
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const bool e = bit(ccer_, 4 * ch + kCcE);
    const bool p = bit(ccer_, 4 * ch + kCcP);
    if (!config_.advanced) {
      if (e) o[ch] = AltOutput{true, ref_[ch] != p};
      continue;
    }
    const bool paired = ch < 3;
    const bool ne = paired && bit(ccer_, 4 * ch + kCcNE);
    const bool np = paired && bit(ccer_, 4 * ch + kCcNP);
    const bool ois = bit(cr2_, kOisShift + 2 * ch);
    const bool oisn = paired && bit(cr2_, kOisShift + 2 * ch + 1);
    AltOutput oc, ocn;
    if (bdtr_ & kMoe) {
      const bool ossr = (bdtr_ & kOssr) != 0;
      if (e && ne) {
        oc = AltOutput{true, dt_oc_[ch] != p};
        ocn = AltOutput{true, dt_ocn_[ch] != np};
      } else if (e) {
        oc = AltOutput{true, ref_[ch] != p};
        if (ossr && paired) ocn = AltOutput{true, np};
      } else if (ne) {
        ocn = AltOutput{true, ref_[ch] != np};
        if (ossr) oc = AltOutput{true, p};
      }
    } else if ((bdtr_ & kOssi) && (e || ne)) {
      oc = AltOutput{true, ois};
      if (paired) ocn = AltOutput{true, oisn};
    }
    o[ch] = oc;
    if (paired) o[4 + ch] = ocn;
  }
  return o;
}

void Timer::refresh_outputs(SimTime when) {
  const auto next = compute_outputs();
  for (std::size_t i = 0; i < kOutputs; ++i) {
    if (next[i] == outputs_[i]) continue;
    outputs_[i] = next[i];
    const auto& pin = output_pins_[i];
    if (pin && pin->port < ports_.size() && ports_[pin->port])
      ports_[pin->port]->set_alternate_output(pin->pin, &outputs_[i], outputs_[i], when);
  }
}

void Timer::route_pins(SimTime when) {
  if (!afio_) return;
  for (std::size_t i = 0; i < kOutputs; ++i) {
    const std::optional<PinId> pin = afio_->timer_pin(config_.id, static_cast<TimerSignal>(i));
    if (pin == output_pins_[i]) continue;
    const auto& old = output_pins_[i];
    if (old && ports_[old->port]) ports_[old->port]->set_alternate_output(old->pin, &outputs_[i], AltOutput{}, when);
    output_pins_[i] = pin;
    if (pin && ports_[pin->port]) ports_[pin->port]->set_alternate_output(pin->pin, &outputs_[i], outputs_[i], when);
  }
  bkin_pin_ = config_.advanced ? afio_->timer_pin(config_.id, TimerSignal::Bkin) : std::nullopt;
}

// --- Break -----------------------------------------------------------------------

bool Timer::break_input_active() const {
  if (!config_.advanced || !(bdtr_ & kBke) || !bkin_pin_ || !ports_[bkin_pin_->port]) return false;
  const bool high = bit(ports_[bkin_pin_->port]->input_data(), bkin_pin_->pin);
  return high == ((bdtr_ & kBkp) != 0);
}

// A break clears MOE at once and sets BIF; the outputs go to their off or idle state.
void Timer::trigger_break(SimTime when) {
  (void)when;
  bdtr_ &= ~kMoe;
  sr_ |= kBreak;
}

void Timer::on_input_change(PinId pin, bool high, SimTime when) {
  (void)high;
  if (!bkin_pin_ || !(pin == *bkin_pin_) || !break_input_active()) return;
  advance_to(when);
  trigger_break(when);
  refresh_outputs(when);
  update_irqs();
  reschedule();
}

// --- Interrupts and scheduling ------------------------------------------------------

void Timer::update_irqs() {
  if (!irq_) return;
  const std::uint32_t active = sr_ & dier_;
  const bool levels[] = {(active & kBreak) != 0, (active & kUpdate) != 0, (active & (kTrigger | kCom)) != 0,
                         (active & kCcAll) != 0, (active & (kUpdate | kCcAll | kTrigger)) != 0};
  const int irqs[] = {config_.irq_break, config_.irq_update, config_.irq_trigger_com, config_.irq_cc, config_.irq_global};
  for (std::size_t i = 0; i < irq_levels_.size(); ++i) {
    if (irqs[i] < 0 || levels[i] == irq_levels_[i]) continue;
    irq_levels_[i] = levels[i];
    irq_->set_irq_level(irqs[i], levels[i]);
  }
}

void Timer::reschedule() {
  const std::uint64_t k = next_tick_event();
  const SimTime next = std::min(k ? time_of_tick(k) : kNever, next_edge_time());
  if (next == kNever) {
    if (scheduler_.armed(event_)) scheduler_.disarm(event_);
  } else if (scheduler_.due_time(event_) != next) {
    scheduler_.arm(event_, next);
  }
}

void Timer::after_access() {
  const SimTime now = scheduler_.now();
  refresh_outputs(now);
  update_irqs();
  reschedule();
}

}  // namespace vboard
