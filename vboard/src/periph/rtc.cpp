// RTC behaviour: the divider and counter from an anchor in RTCCLK edges, the
// flag edge as the one scheduled event per second, RSF synchronisation and
// the configuration-mode write into the core. The register side effects are
// in rtc_registers.cpp.
#include "periph/rtc.h"

#include "common/diagnostics.h"
#include "periph/pwr.h"
#include "periph/rcc.h"

namespace vboard {

using namespace rtc;

bool Rtc::Staged::any() const {
  for (const auto& h : half)
    if (h) return true;
  return false;
}

// The events are created disarmed of any meaning until the first clock_changed(), which needs
// their ids to arm or disarm them; that is why the creations come before it.
Rtc::Rtc(Scheduler& scheduler, Diagnostics& diagnostics, const Rcc& rcc, const Pwr& pwr)
    : RegisterBlock("RTC", kRegisters, diagnostics), scheduler_(scheduler), rcc_(rcc), pwr_(pwr) {
  flag_event_ = scheduler_.create([this](SimTime due) { flag_edge(due); });
  pulse_end_event_ = scheduler_.create([this](SimTime due) { pulse_end(due); });
  sync_event_ = scheduler_.create([this](SimTime) { rsf_ = true; });
  write_event_ = scheduler_.create([this](SimTime due) { write_done(due); });
  // The callback covers later clock changes only, so the constructor makes the first call itself
  // to pick up a clock that already runs.
  rcc_.on_change([this] { clock_changed(); });
  clock_changed();
}

std::uint32_t Rtc::counter() const { return state_at(scheduler_.now()).cnt; }
std::uint32_t Rtc::divider() const { return state_at(scheduler_.now()).div; }

// --- RTCCLK edges ---------------------------------------------------------------

SimTime Rtc::next_edge_after(SimTime t) const {
  // The result is strictly later than `t`: with origin 100 and period 10, both 120 and 125 give
  // 130. Callers rely on an edge at `t` itself counting as past.
  if (t < origin_) return origin_;
  return origin_ + ((t - origin_) / period_ + 1) * period_;
}

Rtc::CoreState Rtc::state_at(SimTime t) const {
  if (period_ == 0 || t < next_edge_) return anchor_;
  // The edge at `next_edge_` counts too, hence the + 1. With PRL = 4 and an anchor of div 2, cnt
  // 7, three edges give div 4, cnt 8; eight edges give since_reload 5, so div 4 again and cnt 9.
  const std::uint64_t edges = (t - next_edge_) / period_ + 1;
  if (edges <= anchor_.div) return {static_cast<std::uint32_t>(anchor_.div - edges), anchor_.cnt};
  // Past the first reload: whole prescaler periods of PRL + 1 edges each.
  const std::uint64_t since_reload = edges - anchor_.div - 1;
  const std::uint64_t length = std::uint64_t{prl_} + 1;
  return {static_cast<std::uint32_t>(prl_ - since_reload % length),
          static_cast<std::uint32_t>(anchor_.cnt + 1 + since_reload / length)};
}

// Order matters: state_at() still needs the old `next_edge_`. Settle before changing `prl_` or the
// clock, because state_at() applies the current values to every edge since the anchor.
void Rtc::settle(SimTime t) {
  if (period_ == 0) return;
  anchor_ = state_at(t);
  next_edge_ = next_edge_after(t);
}

void Rtc::clock_changed() {
  const SimDuration period = rcc_.rtc_clock_period();
  const SimTime origin = period ? rcc_.rtc_clock_origin() : 0;
  if (period == period_ && origin == origin_) return;
  const SimTime now = scheduler_.now();
  if (period_ != 0) {
    // Must run while `period_` and `origin_` still describe the old clock, whose edges are being
    // counted.
    settle(now);
    if (writing_) {
      // Edges already seen count towards the write.
      const auto edges_to = [this](SimTime t) { return t < origin_ ? 0 : (t - origin_) / period_ + 1; };
      const std::uint64_t seen = edges_to(now) - edges_to(write_counted_to_);
      // At least one edge stays due, as arm_write_event() subtracts 1 from this unsigned count.
      // With 3 left and 2 seen, 1 remains for the new clock.
      write_edges_left_ = seen >= write_edges_left_ ? 1 : write_edges_left_ - static_cast<unsigned>(seen);
    }
  }
  period_ = period;
  origin_ = origin;
  write_counted_to_ = now;
  if (period_ != 0) next_edge_ = next_edge_after(now);
  arm_flag_event();
  arm_sync_event();
  arm_write_event();
}

// --- Second, alarm and overflow -------------------------------------------------

SimTime Rtc::next_flag_edge() const {
  // The edge that takes the divider to 0: after its remaining count, or,
  // sitting at 0 already, after the reload and a whole PRL.
  const std::uint64_t edges_after_next = anchor_.div >= 1 ? anchor_.div - 1 : prl_;
  // From div 3 the next edge gives 2 and two more give 0. From div 0 with PRL = 4 the next edge
  // reloads 4 and four more reach 0.
  return next_edge_ + edges_after_next * period_;
}

void Rtc::arm_flag_event() {
  if (period_ == 0) {
    scheduler_.disarm(flag_event_);
    return;
  }
  scheduler_.arm(flag_event_, next_flag_edge());
}

void Rtc::flag_edge(SimTime when) {
  // Takes the edge at `when` into the anchor, so the divider is 0 and the counter has not yet
  // moved on; arm_flag_event() below then finds the following second.
  settle(when);
  const std::uint32_t cnt = anchor_.cnt;
  flags_ |= kSecf;
  const bool alarm = cnt == alr_;
  if (alarm) flags_ |= kAlrf;
  if (cnt == 0xFFFF'FFFFu) flags_ |= kOwf;
  update_irq();
  send_signal(RtcSignal::Second, true, when);
  if (alarm) send_signal(RtcSignal::Alarm, true, when);
  scheduler_.arm(pulse_end_event_, when + period_);
  arm_flag_event();
}

void Rtc::pulse_end(SimTime when) {
  send_signal(RtcSignal::Second, false, when);
  send_signal(RtcSignal::Alarm, false, when);
}

void Rtc::send_signal(RtcSignal signal, bool high, SimTime when) {
  bool& level = pulse_high_[static_cast<unsigned>(signal)];
  // Listeners hear level changes only, which lets pulse_end() lower both signals even when no
  // alarm was raised.
  if (level == high) return;
  level = high;
  for (const auto& listener : signal_listeners_) listener(signal, high, when);
}

void Rtc::update_irq() {
  // SECIE, ALRIE and OWIE sit at the bit positions of their flags.
  global_irq_.set((flags_ & stored(kCrh) & kFlags) != 0);
}

// --- Synchronisation and writes ------------------------------------------------

void Rtc::arm_sync_event() {
  if (rsf_ || period_ == 0) {
    scheduler_.disarm(sync_event_);
    return;
  }
  scheduler_.arm(sync_event_, next_edge_after(scheduler_.now()));
}

// Moves the staged halves into `transfer_`, leaving `staged_` empty for the next session. Without
// RTCCLK the write stays pending until clock_changed() arms it.
void Rtc::leave_configuration_mode() {
  cnf_ = false;
  writing_ = true;
  transfer_ = staged_;
  staged_ = Staged{};
  write_edges_left_ = kWriteCycles;
  write_counted_to_ = scheduler_.now();
  arm_write_event();
}

void Rtc::arm_write_event() {
  if (!writing_ || period_ == 0) {
    scheduler_.disarm(write_event_);
    return;
  }
  // With edges at 110, 120 and 130, CNF cleared at 105 and 3 edges left, the write lands at 130.
  scheduler_.arm(write_event_, next_edge_after(write_counted_to_) + (write_edges_left_ - 1) * period_);
}

void Rtc::write_done(SimTime when) {
  // Edges up to `when` must be counted with the old PRL before it is replaced.
  settle(when);
  const auto combine = [&](std::uint32_t current, Half high, Half low, std::uint32_t high_mask) {
    std::uint32_t v = current;
    // A half that was not staged keeps its current bits, so writing PRLL alone leaves PRLH as it
    // was.
    if (transfer_.half[high]) v = (v & 0xFFFFu) | ((std::uint32_t{*transfer_.half[high]} & high_mask) << 16);
    if (transfer_.half[low]) v = (v & ~0xFFFFu) | *transfer_.half[low];
    return v;
  };
  const bool reload = transfer_.half[PrlHigh] || transfer_.half[PrlLow] || transfer_.half[CntHigh] ||
                      transfer_.half[CntLow];
  prl_ = combine(prl_, PrlHigh, PrlLow, 0xF);
  alr_ = combine(alr_, AlrHigh, AlrLow, 0xFFFF);
  anchor_.cnt = combine(anchor_.cnt, CntHigh, CntLow, 0xFFFF);
  // Uses the PRL combined above. An alarm-only write leaves the divider's phase alone.
  if (reload) anchor_.div = prl_;
  if (reload && prl_ == 0)
    report_warning("PRL = 0 is not allowed; flags are not set as on the chip");
  writing_ = false;
  transfer_ = Staged{};
  scheduler_.disarm(write_event_);
  arm_flag_event();
}

// --- Resets ------------------------------------------------------------------

void Rtc::system_reset() {
  store(kCrh, 0);
  flags_ = 0;
  cnf_ = false;
  staged_ = Staged{};
  rsf_ = false;
  arm_sync_event();
  update_irq();
}

void Rtc::backup_domain_reset() {
  const SimTime now = scheduler_.now();
  prl_ = kPrlReset;
  alr_ = kAlrReset;
  anchor_ = CoreState{kDivReset, 0};
  // The edge times still follow `origin_`; only the divider and counter restart.
  if (period_ != 0) next_edge_ = next_edge_after(now);
  writing_ = false;
  transfer_ = Staged{};
  scheduler_.disarm(write_event_);
  scheduler_.disarm(pulse_end_event_);
  // With its end event disarmed, a pulse in progress has to be lowered here or the signal would
  // stay high.
  pulse_end(now);
  system_reset();
  arm_flag_event();
}

}  // namespace vboard
