// Timer behaviour: counting up, down or centre-aligned from the prescaled
// timer clock or from filtered input edges, update events, one-pulse stops,
// compare matches, output references, the output stage, the slave-mode
// controller and the interrupt lines.
//
// The counter is never ticked. Between events, from the internal clock, it is
//   count(t) = anchor_count -/+ (anchor_phase + clocks since anchor_time) / (PSC + 1)
// and the model schedules only its next event: a turning point, a compare
// match that changes a flag or an output, a dead-time delayed edge or a change
// in the input stage. Clocked from an input, the counter steps once per
// counted edge, each of which is an event of the input stage.
#include "periph/timer.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "bus/register_access.h"
#include "common/diagnostics.h"

namespace vboard {

using namespace tim;

const TimerConfig& timer_config(TimerId id) {
  static const TimerConfig kConfigs[] = {
      {TimerId::Tim1, "TIM1", ApbBus::Apb2, true},
      {TimerId::Tim2, "TIM2", ApbBus::Apb1, false},
      {TimerId::Tim3, "TIM3", ApbBus::Apb1, false},
      {TimerId::Tim4, "TIM4", ApbBus::Apb1, false},
  };
  return kConfigs[static_cast<std::size_t>(id)];
}

namespace {
std::span<const RegisterRow> registers_of(TimerId id) {
  if (timer_config(id).advanced) return kAdvancedRegisters;
  return kGeneralRegisters;
}
}  // namespace

Timer::Timer(TimerId id, Scheduler& scheduler, Diagnostics& diagnostics, const ClockTree& clocks,
             const ClockGate* gate)
    : RegisterBlock(std::string(timer_config(id).name), registers_of(id), diagnostics),
      config_(timer_config(id)),
      scheduler_(scheduler),
      clocks_(clocks),
      gate_(gate),
      stage_(config_.advanced) {
  event_ = scheduler_.create(
      [](void* timer, SimTime due) {
        Timer& t = *static_cast<Timer*>(timer);
        t.reschedule(t.advance_to(due));
      },
      this);
  reset_state();
  period_ = clock_period();
  clock_origin_ = scheduler_.now();
  inputs_.reset(input_settings(), input_pin_levels());
}

InterruptOutput* Timer::interrupt_output(std::string_view name) {
  static constexpr std::string_view kAdvanced[] = {"break", "update", "trigger_com", "compare"};
  if (!config_.advanced) return name == "global" ? &irq_outputs_[4] : nullptr;
  for (std::size_t i = 0; i < std::size(kAdvanced); ++i)
    if (name == kAdvanced[i]) return &irq_outputs_[i];
  return nullptr;
}

void Timer::connect_pins(Afio& afio, const std::array<GpioPort*, 5>& ports) {
  afio_ = &afio;
  ports_ = ports;
  for (GpioPort* p : ports_)
    if (p) {
      p->add_input_listener(*this);
      p->add_deferred_driver(*this);
    }
  afio.on_remap_change([this] {
    route_pins(scheduler_.now());
    reschedule();
  });
  route_pins(scheduler_.now());
  inputs_.reset(input_settings(), input_pin_levels());  // the inputs start settled on their pins
  scheduled_.reset();
}

void Timer::reset() {
  const SimTime now = scheduler_.now();
  scheduled_.reset();
  reset_state();
  period_ = clock_period();
  clock_origin_ = now;
  inputs_.reset(input_settings(), input_pin_levels());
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
  clock_origin_ = now;
  inputs_.configure(input_settings(), now);
  reschedule();
}

std::uint32_t Timer::counter() {
  const SimTime now = scheduler_.now();
  advance_to(now);
  reschedule();
  return current_count(now);
}

bool Timer::reference(unsigned channel) {
  bring_up_to_date();
  return ref_.at(channel);
}

AltOutput Timer::output(TimerSignal signal) {
  bring_up_to_date();
  return outputs_.at(static_cast<std::size_t>(signal));
}

// --- Counting ------------------------------------------------------------------

SimDuration Timer::clock_period() const {
  if (gate_ && !gate_->clock_enabled()) return 0;
  return clocks_.timer_clock_period(config_.bus);
}

std::uint32_t Timer::dts_clocks() const { return 1u << std::min(field(cr1_, kCkdShift, 2), 2u); }

// The counter is blocked while the active auto-reload value is 0; in gated
// mode it counts only while TRGI is high.
bool Timer::running() const {
  if (!(cr1_ & kCen) || period_ == 0 || arr_active_ == 0) return false;
  return slave_mode() != SlaveMode::Gated || gate_open_;
}

bool Timer::internally_clocked() const {
  return !(stored(kSmcr) & kEce) && slave_mode() != SlaveMode::ExternalClock1;
}

std::uint64_t Timer::ticks_until(SimTime t) const {
  if (t <= anchor_time_ || !counting_internally()) return 0;
  const std::uint64_t clocks = (t - anchor_time_) / period_;
  return (anchor_phase_ + clocks) / (psc_active_ + 1ull);
}

SimDuration Timer::ticks_duration(std::uint64_t k) const { return k * (psc_active_ + 1ull) * period_; }

SimTime Timer::time_of_tick(std::uint64_t k) const { return anchor_time_ + ticks_duration(k) - anchor_phase_ * period_; }

void Timer::reanchor(SimTime t) {
  if (!counting_internally()) {
    anchor_time_ = std::max(anchor_time_, t);
    return;
  }
  if (t <= anchor_time_) return;
  const std::uint64_t clocks = (t - anchor_time_) / period_;
  const std::uint64_t total = anchor_phase_ + clocks;
  anchor_count_ = count_after(total / (psc_active_ + 1ull));
  anchor_phase_ = static_cast<std::uint32_t>(total % (psc_active_ + 1ull));
  anchor_time_ += clocks * period_;
}

// Edge-aligned up: to ARR (or 0xFFFF from above it), then 0 with an update.
// Edge-aligned down: to 0, then ARR with an update. Centre-aligned: 0 up to
// ARR - 1, the overflow at ARR; ARR down to 1, the underflow at 0.
Timer::Segment Timer::segment() const {
  const std::uint32_t c = anchor_count_, a = arr_active_;
  if (!centre_aligned()) {
    if (down_) return {c + 1ull, a, true};
    const std::uint32_t top = c <= a ? a : 0xFFFF;
    return {top + 1ull - c, 0, false};
  }
  if (down_) return {c, 0, false};  // c > 0: a centre-aligned counter at 0 counts up
  if (c < a) return {std::uint64_t{a} - c, a, true};
  return {0x10000ull - c, 0, false};  // written above ARR: runs to 0xFFFF and wraps
}

std::uint32_t Timer::count_after(std::uint64_t k) const {
  return down_ ? anchor_count_ - static_cast<std::uint32_t>(k) : anchor_count_ + static_cast<std::uint32_t>(k);
}

void Timer::copy_channel_modes() {
  for (unsigned ch = 0; ch < kChannels; ++ch)
    channel_ccmr_[ch] = static_cast<std::uint8_t>(field(stored(ch < 2 ? kCcmr1 : kCcmr2), 8 * (ch % 2), 8));
}

bool Timer::is_output(unsigned channel) const { return (ccmr(channel) & 3u) == 0; }

OcMode Timer::oc_mode(unsigned channel) const { return static_cast<OcMode>(field(ccmr(channel), 4, 3)); }

bool Timer::preload(unsigned channel) const { return bit(ccmr(channel), 3); }

// Centre-aligned mode 1 flags compare matches only while counting down, mode 2
// only while counting up, mode 3 both ways.
bool Timer::flag_on_match(bool counting_down) const {
  switch (field(cr1_, kCmsShift, 2)) {
    case 1: return counting_down;
    case 2: return !counting_down;
    default: return true;
  }
}

bool Timer::match_matters(unsigned channel, std::uint32_t flags_set) const {
  if (!is_output(channel)) return false;
  if (!(flags_set & (kCc1 << channel))) return true;  // the flag would be set
  switch (oc_mode(channel)) {
    case OcMode::ActiveOnMatch:
    case OcMode::InactiveOnMatch:
    case OcMode::Toggle:
    case OcMode::Pwm1:
    case OcMode::Pwm2: return true;
    default: return false;
  }
}

std::uint64_t Timer::ticks_to_next_event() const {
  const Segment seg = segment();
  std::uint64_t k = seg.length;  // the turning point
  const std::uint32_t c = anchor_count_;
  const std::uint32_t flags_set = flag_on_match(down_) ? stored(kSr) : ~0u;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const std::uint32_t v = ccr_active_[ch];
    // Ticks until the counter shows v before the turning point (which checks its own count).
    const std::uint64_t j = down_ ? (v < c ? c - v : 0) : (v > c ? v - c : 0);
    if (j != 0 && j < k && match_matters(ch, flags_set)) k = j;
  }
  return k;
}

Timer::NextEvent Timer::next_event() const {
  NextEvent e;
  e.ticks = counting_internally() ? ticks_to_next_event() : 0;
  e.tick_time = e.ticks ? time_of_tick(e.ticks) : kNever;
  e.edge_time = stage_.next_edge();
  e.time = std::min({e.tick_time, e.edge_time, inputs_.next_event()});
  return e;
}

// Deferring, the pins are left behind: the periods up to t are skipped whole,
// the rest is stepped as usual, and the pins take the outputs at t unheard.
std::optional<Timer::NextEvent> Timer::advance_to(SimTime t) {
  if (advancing_) return std::nullopt;
  advancing_ = true;
  std::optional<NextEvent> known = std::exchange(scheduled_, std::nullopt);
  const bool catching_up = deferring();
  bool moved = catching_up && skip_whole_periods(t);
  if (moved) known.reset();
  catching_up_ = catching_up;
  NextEvent e;
  for (;;) {
    e = known ? *known : next_event();
    known.reset();
    const SimTime next = e.time;
    if (next == kNever || next > t) break;
    if (e.edge_time == next) {
      stage_.edges_at(next);
    } else if (e.tick_time == next) {
      on_tick_event(next, e.ticks);
    } else if (const std::optional<InputEdge> edge = inputs_.step(next)) {
      on_input_edge(*edge, next);
    }
    refresh_outputs(next);
    update_irqs();
    moved = true;
  }
  catching_up_ = false;
  // The pins taking the outputs now may feed the inputs.
  const bool pins_told = moved && catching_up;
  if (pins_told) push_outputs_unheard();
  scheduled_.reset();  // a reschedule from a pin change in between saw a state since changed
  advancing_ = false;
  if (pins_told) return std::nullopt;
  return e;
}

// The counter has moved k ticks from the anchor, k being no further than its
// next event.
// A match's direction for the centre-aligned flags is that of the step that
// reached the count: ARR is reached counting up, 0 counting down.
void Timer::on_tick_event(SimTime when, std::uint64_t k) {
  const Segment seg = segment();
  const bool stepping_down = down_;
  anchor_time_ = when;
  anchor_phase_ = 0;
  if (k >= seg.length) {
    anchor_count_ = seg.end_count;
    down_ = seg.end_down;
    turning_point(when);
    if (!centre_aligned() && down_) anchor_count_ = arr_active_;  // reloads from the value the update loaded
  } else {
    anchor_count_ = count_after(k);
  }
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!is_output(ch)) continue;
    if (ccr_active_[ch] == anchor_count_) compare_match(ch, when, stepping_down);
    refresh_level(ch, anchor_count_, when);
  }
}

// One edge of the counter clock CK_PSC from an input (external clock modes).
void Timer::clock_pulse(SimTime when) {
  if (!running()) return;  // CEN clear: neither prescaler nor counter moves
  anchor_time_ = when;
  if (anchor_phase_ < psc_active_) {
    ++anchor_phase_;
    return;
  }
  if (ticks_to_next_event() <= 1) {
    on_tick_event(when, 1);
  } else {
    anchor_count_ = count_after(1);
    anchor_phase_ = 0;
  }
}

// Overflow or underflow. With a repetition counter (TIM1) only every RCR+1-th
// is an update event; UDIS suppresses the update event altogether. In
// one-pulse mode the update event clears CEN.
void Timer::turning_point(SimTime when) {
  (void)when;
  if (config_.advanced && repetition_ > 0) {
    --repetition_;
    return;
  }
  if (cr1_ & kUdis) {
    repetition_ = rcr();
    return;
  }
  update_event(false);
  if (cr1_ & kOpm) cr1_ &= ~kCen;
}

void Timer::update_event(bool from_ug) {
  psc_active_ = stored(kPsc);
  arr_active_ = stored(kArr);
  for (unsigned ch = 0; ch < kChannels; ++ch) ccr_active_[ch] = stored(kCcr1 + 4 * ch);
  repetition_ = rcr();
  // URS: only a counter overflow or underflow sets UIF, not UG or a slave-mode reset.
  if (!(from_ug && (cr1_ & kUrs))) set_bits(kSr, kUpdate);
  if (config_.advanced && (bdtr() & kAoe) && !break_input_active()) {
    set_bits(kBdtr, kMoe);
    stage_.main_output_enabled();
  }
}

// UG, or a rising TRGI edge in reset mode: counter and prescaler restart
// (from ARR when counting down edge-aligned), and unless UDIS it is an update event.
void Timer::reinitialise(SimTime when, bool from_ug) {
  reanchor(when);
  anchor_time_ = when;
  anchor_phase_ = 0;
  if (!(cr1_ & kUdis)) update_event(from_ug);
  if (centre_aligned()) down_ = false;
  anchor_count_ = !centre_aligned() && down_ ? arr_active_ : 0;
  refresh_levels(when);
}

void Timer::compare_match(unsigned channel, SimTime when, bool counting_down) {
  if (flag_on_match(counting_down)) set_bits(kSr, kCc1 << channel);
  switch (oc_mode(channel)) {
    case OcMode::ActiveOnMatch: set_reference(channel, true, when); break;
    case OcMode::InactiveOnMatch: set_reference(channel, false, when); break;
    case OcMode::Toggle: set_reference(channel, !ref_[channel], when); break;
    default: break;  // frozen and forced modes keep their level; PWM levels follow in refresh_levels
  }
}

// PWM mode 1's level: counting up active while CNT < CCR, counting down while
// CNT <= CCR; so CCR 0 is never active edge-aligned up, and CCR > ARR always.
bool Timer::comparison(unsigned channel, std::uint32_t count) const {
  return down_ ? count <= ccr_active_[channel] : count < ccr_active_[channel];
}

// Comparison results, and the references that follow them: a PWM reference
// changes only when its comparison result does (or, in write_ccmr, on a
// switch from frozen to PWM); forced references are constant.
void Timer::refresh_levels(SimTime when) {
  const std::uint32_t count = current_count(when);
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (is_output(ch)) refresh_level(ch, count, when);
}

void Timer::refresh_level(unsigned ch, std::uint32_t count, SimTime when) {
  const bool result = comparison(ch, count);
  const bool changed = result != cmp_[ch];
  cmp_[ch] = result;
  switch (oc_mode(ch)) {
    case OcMode::ForceInactive: set_reference(ch, false, when); break;
    case OcMode::ForceActive: set_reference(ch, true, when); break;
    case OcMode::Pwm1:
      if (changed) set_reference(ch, result, when);
      break;
    case OcMode::Pwm2:
      if (changed) set_reference(ch, !result, when);
      break;
    default: break;
  }
}

// --- Output stage ----------------------------------------------------------------

SimDuration Timer::dead_time(std::uint32_t bdtr) const {
  return dead_time_dts(bdtr & kDtgMask) * dts_clocks() * period_;
}

void Timer::set_reference(unsigned channel, bool level, SimTime when) {
  if (ref_[channel] == level) return;
  ref_[channel] = level;
  refs_moved_ |= 1u << channel;
  if (config_.advanced) stage_.reference_changed(channel, level, when, dead_time(bdtr()));
}

// MOE has just been cleared: with OSSI the enabled outputs go to their
// inactive levels first and to their idle levels a dead time later.
void Timer::main_output_disabled(SimTime when, std::uint32_t bdtr) {
  stage_.main_output_disabled(when, dead_time(bdtr));
}

// Only the outputs of the channels whose reference moved can change while
// the registers and the stage stay the same: the pins are given those, in
// the order of the outputs (OC1..OC4, then OC1N..OC3N), as for all.
void Timer::refresh_outputs(SimTime when) {
  const OutputInputs from{stored(kCcer), stored(kCr2), bdtr(), stage_.changes()};
  std::array<AltOutput, kOutputs> next;
  unsigned candidates;  // bit i: outputs_[i] may differ from next[i]
  if (from == outputs_from_) {
    if (refs_moved_ == 0) return;  // outputs_ is what this state gives
    next = outputs_;
    candidates = 0;
    for (unsigned ch = 0; ch < kChannels; ++ch)
      if (refs_moved_ & (1u << ch))
        candidates |= stage_.channel_outputs(ch, ref_[ch], from.ccer, from.cr2, from.bdtr, next);
  } else {
    next = stage_.outputs(ref_, from.ccer, from.cr2, from.bdtr);
    outputs_from_ = from;
    candidates = (1u << stage_.outputs_present()) - 1;
  }
  refs_moved_ = 0;
  if (catching_up_) {
    outputs_ = next;
    outputs_heard_ = false;
    return;
  }
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(candidates));
    if (next[i] == outputs_[i]) continue;
    if (next[i].driven != outputs_[i].driven) outputs_heard_ = false;
    outputs_[i] = next[i];
    const auto& pin = stage_.pin(i);
    if (pin && pin->port < ports_.size() && ports_[pin->port])
      ports_[pin->port]->set_alternate_output(pin->pin, &outputs_[i], outputs_[i], when);
  }
}

void Timer::route_pins(SimTime when) {
  if (!afio_) return;
  if (deferring()) advance_to(when);  // the old pins as they are now
  const auto heard_before = std::make_pair(input_pins_, bkin_pin_);
  outputs_heard_ = false;
  for (unsigned i = 0; i < kOutputs; ++i) {
    const std::optional<PinId> pin = afio_->timer_pin(config_.id, static_cast<TimerSignal>(i));
    const std::optional<PinId> old = stage_.pin(i);
    if (pin == old) continue;
    if (old && ports_[old->port]) ports_[old->port]->set_alternate_output(old->pin, &outputs_[i], AltOutput{}, when);
    stage_.route(i, pin);
    if (pin && ports_[pin->port]) ports_[pin->port]->set_alternate_output(pin->pin, &outputs_[i], outputs_[i], when);
  }
  bkin_pin_ = config_.advanced ? afio_->timer_pin(config_.id, TimerSignal::Bkin) : std::nullopt;
  // Inputs moved to another pin see that pin's level from now on.
  const TimerSignal input_signals[kTimerInputs] = {TimerSignal::Etr, TimerSignal::Ch1, TimerSignal::Ch2};
  for (std::size_t i = 0; i < kTimerInputs; ++i) {
    const std::optional<PinId> pin = afio_->timer_pin(config_.id, input_signals[i]);
    if (pin == input_pins_[i]) continue;
    input_pins_[i] = pin;
    advance_to(when);
    inputs_.pin_changed(static_cast<TimerInput>(i), input_pin_levels()[i], when);
  }
  heard_pins_ = {};
  for (const auto& pin : input_pins_)
    if (pin) heard_pins_[pin->port] = static_cast<std::uint16_t>(heard_pins_[pin->port] | (1u << pin->pin));
  if (bkin_pin_) heard_pins_[bkin_pin_->port] = static_cast<std::uint16_t>(heard_pins_[bkin_pin_->port] | (1u << bkin_pin_->pin));
  if (std::make_pair(input_pins_, bkin_pin_) != heard_before) announce_hearing_change();
}

// --- Input stage and slave-mode controller ----------------------------------------

InputSettings Timer::input_settings() const {
  InputSettings s;
  s.origin = clock_origin_;
  s.clock = period_;
  s.dts_clocks = dts_clocks();
  s.etf = field(stored(kSmcr), kEtfShift, 4);
  s.etps = field(stored(kSmcr), kEtpsShift, 2);
  s.etp = (stored(kSmcr) & kEtp) != 0;
  // ICxF exists only while the channel is an input (CCxS != 00); an output channel's TIx is unfiltered.
  s.icf = {is_output(0) ? 0 : field(stored(kCcmr1), 4, 4), is_output(1) ? 0 : field(stored(kCcmr1), 12, 4)};
  s.in_use = (stored(kSmcr) & kEce) || slave_mode() >= SlaveMode::Reset;
  return s;
}

std::array<bool, kTimerInputs> Timer::input_pin_levels() const {
  std::array<bool, kTimerInputs> levels{};
  for (std::size_t i = 0; i < kTimerInputs; ++i) {
    const auto& pin = input_pins_[i];
    if (pin && pin->port < ports_.size() && ports_[pin->port])
      levels[i] = bit(ports_[pin->port]->input_data(), pin->pin);
  }
  return levels;
}

void Timer::refresh_input_settings(SimTime now) { inputs_.configure(input_settings(), now); }

// TRGI's level: ETRF, or TI1F / TI2F with their polarity CCxP.
bool Timer::trigger_level() const {
  switch (trigger_input()) {
    case TriggerInput::Etrf: return inputs_.level(TimerInput::Etr);
    case TriggerInput::Ti1fp1: return inputs_.level(TimerInput::Ti1) != bit(stored(kCcer), kCcP);
    case TriggerInput::Ti2fp2: return inputs_.level(TimerInput::Ti2) != bit(stored(kCcer), 4 + kCcP);
    default: return false;
  }
}

// An active edge of TRGI: rising (after polarity) for the selected input, any
// edge of TI1F for TI1F_ED, and in gated mode both edges.
bool Timer::trigger_edge(const InputEdge& edge) const {
  const bool both = slave_mode() == SlaveMode::Gated;
  switch (trigger_input()) {
    case TriggerInput::Etrf: return edge.input == TimerInput::Etr && (both || edge.level);
    case TriggerInput::Ti1fp1:
      return edge.input == TimerInput::Ti1 && (both || edge.level != bit(stored(kCcer), kCcP));
    case TriggerInput::Ti2fp2:
      return edge.input == TimerInput::Ti2 && (both || edge.level != bit(stored(kCcer), 4 + kCcP));
    case TriggerInput::Ti1fEd: return edge.input == TimerInput::Ti1;
    default: return false;
  }
}

void Timer::on_input_edge(const InputEdge& edge, SimTime when) {
  const SlaveMode mode = slave_mode();
  const bool trigger = mode >= SlaveMode::Reset && trigger_edge(edge);  // not the encoder modes
  // External clock mode 2 counts rising ETRF edges; mode 1 counts TRGI's active edges.
  if (stored(kSmcr) & kEce) {
    if (edge.input == TimerInput::Etr && edge.level) clock_pulse(when);
  } else if (mode == SlaveMode::ExternalClock1 && trigger) {
    clock_pulse(when);
  }
  if (!trigger) return;
  switch (mode) {
    case SlaveMode::Reset: reinitialise(when, true); break;
    case SlaveMode::Trigger:
      if (!(cr1_ & kCen)) {
        reanchor(when);
        cr1_ |= kCen;
        anchor_time_ = when;
      }
      break;
    case SlaveMode::Gated: refresh_gate(when); break;
    default: break;
  }
  set_bits(kSr, kTrigger);
}

void Timer::refresh_gate(SimTime when) {
  const bool open = slave_mode() == SlaveMode::Gated && trigger_level();
  if (open == gate_open_) return;
  reanchor(when);
  gate_open_ = open;
  anchor_time_ = std::max(anchor_time_, when);
}

// --- Break -----------------------------------------------------------------------

bool Timer::break_input_active() const {
  const std::uint32_t bdtr = this->bdtr();
  if (!(bdtr & kBke) || !bkin_pin_ || !ports_[bkin_pin_->port]) return false;
  const bool high = bit(ports_[bkin_pin_->port]->input_data(), bkin_pin_->pin);
  return high == ((bdtr & kBkp) != 0);
}

// A break clears MOE at once and sets BIF; the outputs go to their off or idle state.
void Timer::trigger_break(SimTime when) {
  if (bdtr() & kMoe) main_output_disabled(when, bdtr());
  clear_bits(kBdtr, kMoe);
  set_bits(kSr, kBreak);
}

void Timer::on_input_change(PinId pin, bool high, SimTime when) {
  if (!hears(pin)) return;
  bool counted = false;
  for (std::size_t i = 0; i < kTimerInputs; ++i) {
    if (!input_pins_[i] || !(*input_pins_[i] == pin)) continue;
    if (!counted) advance_to(when);
    counted = true;
    inputs_.pin_changed(static_cast<TimerInput>(i), high, when);
  }
  if (bkin_pin_ && pin == *bkin_pin_ && break_input_active()) {
    advance_to(when);
    trigger_break(when);
    refresh_outputs(when);
    update_irqs();
    counted = true;
  }
  if (counted) reschedule();
}

// --- Interrupts and scheduling ------------------------------------------------------

void Timer::update_irqs() {
  const std::uint32_t active = stored(kSr) & stored(kDier);
  if (active == irq_active_) return;  // the lines show it already
  irq_active_ = active;
  const bool levels[] = {(active & kBreak) != 0, (active & kUpdate) != 0, (active & (kTrigger | kCom)) != 0,
                         (active & kCcAll) != 0, (active & (kUpdate | kCcAll | kTrigger)) != 0};
  for (std::size_t i = 0; i < irq_outputs_.size(); ++i) irq_outputs_[i].set(levels[i]);
}

void Timer::reschedule(std::optional<NextEvent> known) {
  set_deferring(deferral_ && !outputs_heard() && repeats_periods());
  if (deferring()) {
    scheduled_.reset();
    if (scheduler_.armed(event_)) scheduler_.disarm(event_);
    return;
  }
  scheduled_ = known ? *known : next_event();
  const SimTime next = scheduled_->time;
  if (next == kNever) {
    if (scheduler_.armed(event_)) scheduler_.disarm(event_);
  } else if (scheduler_.due_time(event_) != next) {
    scheduler_.arm(event_, next);
  }
}

void Timer::after_access() {
  const SimTime now = scheduler_.now();
  refresh_input_settings(now);
  if (slave_mode() == SlaveMode::Gated || gate_open_) refresh_gate(now);
  refresh_outputs(now);
  update_irqs();
  reschedule();
}

}  // namespace vboard
