// TIM1 (advanced-control) and TIM2..TIM4 (general-purpose) as one model; the
// repetition counter, break and dead-time register, complementary outputs and
// the main output enable exist on TIM1 only.
//
// Counting is computed, not ticked: the model keeps an anchor (time, count,
// direction, prescaler phase) and derives the counter from the timer clock; it
// schedules only its next event (a turning point, a compare match that changes
// something, a delayed output edge, an input-stage change). Implemented:
// up-, down- and centre-aligned counting (modes 1-3), one-pulse mode, the
// internal clock, external clock mode 2 (ETRF) and mode 1 (TRGI from ETRF,
// TI1FP1, TI2FP2 or TI1F_ED), the slave-mode controller's reset, gated and
// trigger modes, output compare and PWM on channels 1-4, the output stage with
// polarity, enables, MOE/OSSR/OSSI/idle levels and dead time, software and
// BKIN break. Other modes (encoder modes, internal triggers, input capture,
// master mode, DMA) are reported when a program selects them.
//
// While no one hears its output pins and its periods repeat without a visible
// change (every flag they set already set, nothing buffered to load), the
// timer defers its pins: it schedules no events at all, and brings its pins up
// to the present, without telling anyone, only when a port is looked at
// (timer_deferral.cpp). set_deferral(false) steps every period instead; the
// pins and registers show the same either way.
//
// Register decode is in timer_registers.cpp, behaviour in timer.cpp, the
// input stage (ETR polarity, prescaler, filters) in timer_inputs.cpp, the
// output stage (polarity, enables, dead time, MOE, pin routing) in
// timer_output_stage.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bus/register_block.h"
#include "common/clock_tree.h"
#include "common/pin_level.h"
#include "periph/afio.h"
#include "periph/gpio.h"
#include "periph/timer_inputs.h"
#include "periph/timer_output_stage.h"
#include "periph/timer_registers.h"
#include "time/scheduler.h"

namespace vboard {

class Diagnostics;

struct TimerConfig {
  TimerId id;
  std::string_view name;
  ApbBus bus;
  bool advanced;
};
const TimerConfig& timer_config(TimerId id);

class Timer final : public RegisterBlock, public PinInputListener, public DeferredPinDriver {
 public:
  // `gate`: the RCC clock enable; while closed the timer's clock stops.
  Timer(TimerId id, Scheduler& scheduler, Diagnostics& diagnostics, const ClockTree& clocks,
        const ClockGate* gate = nullptr);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Accesses bring the counter to the present first.
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  bool read_depends_on_time(std::uint32_t offset) const override;

  // Interrupt outputs: TIM1 has "break", "update", "trigger_com" and "compare";
  // a general-purpose timer has one "global" output for every event.
  InterruptOutput* interrupt_output(std::string_view name) override;
  // Outputs drive, and BKIN is read from, the pins AFIO assigns (ports[0] = A,
  // null for ports the board lacks). Follows remap changes; subscribes the
  // timer to the ports' inputs (for BKIN).
  void connect_pins(Afio& afio, const std::array<GpioPort*, 5>& ports);
  // Re-reads the timer clock; called on every clock-tree change.
  void clock_changed();
  // RCC APBxRSTR TIMxRST: every register to its reset value, outputs released.
  void reset() override;

  void on_input_change(PinId pin, bool high, SimTime when) override;
  // The timer hears the pins its inputs and BKIN are routed to.
  bool hears(PinId pin) const override;

  // Whether the pins may be deferred while unheard (on by default).
  void set_deferral(bool on);
  void bring_up_to_date() override;
  void on_hearing_change(std::uint8_t port) override;

  // Observation for tests and traces, as things are now.
  const TimerConfig& config() const { return config_; }
  std::uint32_t counter();                   // CNT now
  bool reference(unsigned channel);          // OCxREF, channel 0..3
  AltOutput output(TimerSignal signal);      // pin side of Ch1..Ch4, Ch1N..Ch3N

 private:
  static constexpr unsigned kChannels = tim::OutputStage::kChannels;
  static constexpr unsigned kOutputs = tim::OutputStage::kOutputs;  // OC1..OC4, OC1N..OC3N

  // timer_registers.cpp: side effects of register accesses.
  std::optional<std::uint32_t> dmar_target(std::uint32_t offset) const;  // nullopt: DMAR at itself
  template <typename Access>
  std::uint32_t access_at_now(std::uint32_t offset, Access access);
  std::uint32_t live_value(const RegisterRow& reg) const override;
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  void write_cr1(std::uint32_t value);
  void report_cr2(std::uint32_t value) const;
  void report_smcr(std::uint32_t value) const;
  void write_sr(std::uint32_t before);
  void write_egr(std::uint32_t ones);
  void write_ccmr(unsigned index, std::uint32_t before);
  // Input channels (CCxS != 00) with CCxE, as a mask.
  static unsigned capturing_channels(std::uint32_t ccer, std::uint32_t ccmr1, std::uint32_t ccmr2);
  void report_capture(unsigned before);
  void write_cnt(std::uint32_t value);
  void write_arr();
  void write_ccr(unsigned channel);
  void write_bdtr(std::uint32_t before, std::uint32_t after);
  void reset_state();  // registers and counter to their reset state
  // The registers TIM1 alone has; 0 on a general-purpose timer.
  std::uint32_t rcr() const { return config_.advanced ? stored(tim::kRcr) : 0; }
  std::uint32_t bdtr() const { return config_.advanced ? stored(tim::kBdtr) : 0; }
  // A channel's half of CCMR1 or CCMR2, as last stored (copy_channel_modes).
  std::uint8_t ccmr(unsigned channel) const { return channel_ccmr_[channel]; }
  void copy_channel_modes();

  // timer.cpp: behaviour.
  bool running() const;               // CEN, a clock, ARR not 0, gate open
  bool internally_clocked() const;    // CK_PSC is CK_INT (not ETRF or TRGI)
  bool counting_internally() const { return running() && internally_clocked(); }
  bool centre_aligned() const { return (cr1_ & tim::kCmsMask) != 0; }
  tim::SlaveMode slave_mode() const { return static_cast<tim::SlaveMode>(stored(tim::kSmcr) & tim::kSmsMask); }
  tim::TriggerInput trigger_input() const {
    return static_cast<tim::TriggerInput>((stored(tim::kSmcr) & tim::kTsMask) >> tim::kTsShift);
  }
  std::uint32_t current_count(SimTime t) const { return count_after(ticks_until(t)); }
  SimDuration clock_period() const;
  std::uint32_t dts_clocks() const;   // tDTS in timer clocks
  std::uint64_t ticks_until(SimTime t) const;  // prescaled ticks from the anchor to t
  SimDuration ticks_duration(std::uint64_t k) const;  // k prescaled ticks of the active prescaler
  SimTime time_of_tick(std::uint64_t k) const;
  void reanchor(SimTime t);   // moves the anchor to t (t <= next event)
  // The model's next event: a tick event of the internal clock (`ticks` from
  // the anchor, 0 for none), a delayed output edge or an input-stage change.
  struct NextEvent {
    std::uint64_t ticks = 0;
    SimTime tick_time = kNever;
    SimTime edge_time = kNever;
    SimTime time = kNever;  // the earliest of them
  };
  NextEvent next_event() const;
  // Processes every event up to and including t; returns the next one as it
  // was found (time kNever: none), unless a pin change may have moved it.
  std::optional<NextEvent> advance_to(SimTime t);

  // The run of the counter from the anchor to its next turning point (or wrap).
  struct Segment {
    std::uint64_t length;   // ticks to the turning point
    std::uint32_t end_count;  // count at the turning point (down-counting: reloaded after the update)
    bool end_down;          // direction from there
  };
  [[gnu::always_inline]] inline Segment segment() const;  // at every event, twice
  std::uint32_t count_after(std::uint64_t k) const;  // k < segment().length
  std::uint64_t ticks_to_next_event() const;  // from the anchor, whatever clocks the counter
  void on_tick_event(SimTime when, std::uint64_t k);
  void clock_pulse(SimTime when);    // one CK_PSC edge from ETRF or TRGI
  void turning_point(SimTime when);
  void update_event(bool from_ug);
  void reinitialise(SimTime when, bool from_ug);  // UG or a reset-mode trigger
  void compare_match(unsigned channel, SimTime when, bool counting_down);
  bool flag_on_match(bool counting_down) const;
  // `flags_set`: SR, or all ones where a match sets no flag in this direction.
  bool match_matters(unsigned channel, std::uint32_t flags_set) const;
  bool is_output(unsigned channel) const;
  tim::OcMode oc_mode(unsigned channel) const;
  bool preload(unsigned channel) const;
  void set_reference(unsigned channel, bool level, SimTime when);
  void refresh_levels(SimTime when);  // comparison results; PWM and forced references
  // One output channel's, at `count`; inlined into the loops over the channels at each event.
  [[gnu::always_inline]] inline void refresh_level(unsigned channel, std::uint32_t count, SimTime when);
  bool comparison(unsigned channel, std::uint32_t count) const;  // PWM mode 1's level
  SimDuration dead_time(std::uint32_t bdtr) const;  // of BDTR DTG
  void trigger_break(SimTime when);
  void main_output_disabled(SimTime when, std::uint32_t bdtr);  // `bdtr` before MOE was cleared
  bool break_input_active() const;
  void refresh_outputs(SimTime when);  // the one place that gives the pins the output stage's levels
  void route_pins(SimTime when);
  void update_irqs();  // the one place that drives the timer's interrupt lines
  // `next`: the next event when the caller has just found it.
  void reschedule(std::optional<NextEvent> next = std::nullopt);

  // timer_deferral.cpp: periods without events while no one hears the pins.
  bool repeats_periods() const;  // each period from the anchor on is the same, with no visible change
  bool outputs_heard();          // a driven output's pin is heard
  bool find_outputs_heard() const;
  bool skip_whole_periods(SimTime t);  // moves the anchor on by whole periods towards t
  void push_outputs_unheard();
  void after_access();

  // Input stage and slave-mode controller.
  tim::InputSettings input_settings() const;
  void refresh_input_settings(SimTime now);
  std::array<bool, tim::kTimerInputs> input_pin_levels() const;
  void on_input_edge(const tim::InputEdge& edge, SimTime when);
  bool trigger_level() const;  // TRGI as selected by TS
  bool trigger_edge(const tim::InputEdge& edge) const;  // an active TRGI edge
  void refresh_gate(SimTime when);

  const TimerConfig& config_;
  Scheduler& scheduler_;
  const ClockTree& clocks_;
  const ClockGate* gate_;
  Afio* afio_ = nullptr;
  std::array<GpioPort*, 5> ports_{};
  Scheduler::EventId event_;
  // The next event as reschedule() found it, kept while nothing has changed:
  // every change goes through advance_to (which drops it) or ends in a
  // reschedule, so the scheduled event starts from it instead of finding it again.
  std::optional<NextEvent> scheduled_;

  // The registers are the block's (preload values where buffered), but CR1,
  // whose DIR the counter sets while centre-aligned.
  std::uint32_t cr1_ = 0;

  // Shadow (active) registers.
  std::uint32_t psc_active_ = 0, arr_active_ = tim::kArrReset, repetition_ = 0;
  std::array<std::uint32_t, kChannels> ccr_active_{};

  // Counter anchor: at anchor_time_ (a timer-clock edge, or a start) the
  // counter held anchor_count_, counting down if down_, and the prescaler had
  // counted anchor_phase_ clocks.
  SimTime anchor_time_ = 0;
  std::uint32_t anchor_count_ = 0;
  std::uint32_t anchor_phase_ = 0;
  bool down_ = false;
  SimDuration period_ = 0;  // timer clock in use
  SimTime clock_origin_ = 0;  // first edge of that clock

  tim::TimerInputs inputs_;
  std::array<std::optional<PinId>, tim::kTimerInputs> input_pins_{};
  bool gate_open_ = false;  // gated mode: TRGI high

  // Each channel's CCMR byte, copied at every store of CCMR1/CCMR2: the
  // modes are read at every event, the registers rarely written.
  std::array<std::uint8_t, kChannels> channel_ccmr_{};
  std::array<bool, kChannels> ref_{};
  std::array<bool, kChannels> cmp_{};  // comparison result (PWM mode 1's level) per channel
  tim::OutputStage stage_;
  std::array<AltOutput, kOutputs> outputs_{};  // as the pins were last given them
  // What outputs_ was computed from: with the same registers and stage, only
  // the channels whose reference has changed since (set_reference) are
  // computed again. A reset changes the stage, so everything is computed again.
  struct OutputInputs {
    std::uint32_t ccer = 0, cr2 = 0, bdtr = 0, stage_changes = 0;
    bool operator==(const OutputInputs&) const = default;
  };
  std::optional<OutputInputs> outputs_from_;
  unsigned refs_moved_ = 0;  // bit ch: ref_[ch] changed since outputs_ was computed

  std::optional<PinId> bkin_pin_;
  // The input and BKIN pins as one mask per port: most pin changes are none of them.
  std::array<std::uint16_t, 5> heard_pins_{};
  std::array<InterruptOutput, 5> irq_outputs_{};  // break, update, trigger_com, compare, global
  std::uint32_t irq_active_ = ~0u;  // SR & DIER the lines were last set from (none yet)
  bool outputs_heard_ = false;  // outputs_heard() found true, and nothing since can have changed it
  bool advancing_ = false;  // inside advance_to (pin changes can call back)
  bool deferral_ = true;    // set_deferral
  // deferring() (DeferredPinDriver's): nothing scheduled; the pins lag behind until looked at.
  bool catching_up_ = false;  // advance_to of a deferring timer: outputs kept, not given to the pins
};

}  // namespace vboard
