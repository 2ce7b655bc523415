// Real-time clock: a 20-bit prescaler dividing RTCCLK, a 32-bit
// counter, an alarm, the second/alarm/overflow flags and their interrupt
// enables, and configuration mode.
//
// The prescaler, divider, counter and alarm (the RTC core) live in the backup
// domain: a system reset leaves them counting, only a backup-domain reset
// (BDRST, power-up) clears them. CRH and CRL belong to the APB interface and a
// system reset clears them, RSF with them.
//
// Everything is counted in RTCCLK edges from the edge times the RCC gives
// (origin + k x period), so second events are exactly PRL + 1 cycles apart
// however long the run. The model schedules only the next flag event; the
// counter and the divider are computed from an anchor when read.
//
// Timing, per RTCCLK edge (the reference manual's waveforms):
//   - the divider counts down; the edge that takes it to 0 sets SECF, and ALRF
//     when CNT equals ALR, and OWF when CNT is 0xFFFFFFFF;
//   - the next edge reloads the divider from PRL and increments the counter.
//   So SECF comes one RTCCLK before the counter moves on.
//   - PRL, CNT and ALR are written only in configuration mode (CNF = 1); the
//     write reaches the core kWriteCycles edges after CNF is cleared, with
//     RTOFF = 0 meanwhile, and a write of PRL or CNT reloads the divider there.
//   - RSF is set at the first edge after it was cleared (by software or a
//     system reset).
// Without RTCCLK nothing of this happens: RSF stays 0 and a write never ends.
//
// Register map in rtc_registers.h, its side effects in rtc_registers.cpp;
// counting in rtc.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "bus/register_block.h"
#include "periph/rtc_registers.h"
#include "time/scheduler.h"
#include "time/sim_time.h"

namespace vboard {

class Diagnostics;
class Pwr;
class Rcc;

// The two pulses the RTC puts out besides its flags, one RTCCLK wide each:
// the second (the prescaler's carry) and the alarm. The alarm goes to EXTI
// line 17; the tamper pin can carry either (BKP RTCCR).
enum class RtcSignal : std::uint8_t { Second, Alarm };

class Rtc final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kSize = 0x400;
  static constexpr std::uint32_t kCrh = rtc::kCrh, kCrl = rtc::kCrl, kPrlh = rtc::kPrlh, kPrll = rtc::kPrll,
                                 kDivh = rtc::kDivh, kDivl = rtc::kDivl, kCnth = rtc::kCnth, kCntl = rtc::kCntl,
                                 kAlrh = rtc::kAlrh, kAlrl = rtc::kAlrl;
  static constexpr std::uint32_t kSecie = rtc::kSecie, kAlrie = rtc::kAlrie, kOwie = rtc::kOwie;
  static constexpr std::uint32_t kSecf = rtc::kSecf, kAlrf = rtc::kAlrf, kOwf = rtc::kOwf, kRsf = rtc::kRsf,
                                 kCnf = rtc::kCnf, kRtoff = rtc::kRtoff, kFlags = rtc::kFlags;
  static constexpr std::uint32_t kPrlReset = rtc::kPrlReset, kDivReset = rtc::kDivReset, kAlrReset = rtc::kAlrReset;
  // RTCCLK edges from clearing CNF until the write is in the core (RTOFF = 1).
  static constexpr unsigned kWriteCycles = 3;

  // `rcc` gives RTCCLK and announces its changes; `pwr` the backup-domain
  // write access (DBP) that every RTC write needs.
  Rtc(Scheduler& scheduler, Diagnostics& diagnostics, const Rcc& rcc, const Pwr& pwr);
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  // PeripheralModel: reset() is the backup-domain reset, the core's too (PRL,
  // DIV, CNT, ALR and a write in progress); reset_interface() the system
  // reset: CRH and CRL to reset values (RSF cleared, configuration mode left
  // without writing) while the core goes on counting.
  void reset() override { backup_domain_reset(); }
  void reset_interface() override { system_reset(); }
  // "global": second, alarm and overflow, each with its enable.
  InterruptOutput* interrupt_output(std::string_view name) override {
    return name == "global" ? &global_irq_ : nullptr;
  }

  // Hears the second and alarm pulses: high at the flag edge, low one RTCCLK later.
  using SignalListener = std::function<void(RtcSignal signal, bool high, SimTime when)>;
  void on_signal(SignalListener listener) { signal_listeners_.push_back(std::move(listener)); }

  // The same resets by their names, for the models around it and tests.
  void system_reset();
  void backup_domain_reset();

  // The core's values now, for tests and tools.
  std::uint32_t counter() const;
  std::uint32_t divider() const;
  std::uint32_t prescaler_load() const { return prl_; }
  std::uint32_t alarm() const { return alr_; }
  bool counting() const { return period_ != 0; }

 private:
  // Divider and counter before an RTCCLK edge.
  struct CoreState {
    std::uint32_t div;
    std::uint32_t cnt;
  };
  // Register halves staged in configuration mode, applied together.
  enum Half : unsigned { PrlHigh, PrlLow, CntHigh, CntLow, AlrHigh, AlrLow, kHalves };
  struct Staged {
    std::optional<std::uint16_t> half[kHalves];
    bool any() const;
  };

  // Register side effects.
  std::uint32_t live_value(const RegisterRow& reg) const override;
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  bool depends_on_time(const RegisterRow& reg) const override;
  void write_crl(std::uint32_t before, std::uint32_t after);

  // Counting.
  void clock_changed();
  CoreState state_at(SimTime t) const;   // after every edge at or before t
  void settle(SimTime t);                // moves the anchor to t
  SimTime next_edge_after(SimTime t) const;
  SimTime next_flag_edge() const;
  void arm_flag_event();
  void flag_edge(SimTime when);
  void pulse_end(SimTime when);
  void arm_sync_event();
  void leave_configuration_mode();
  void arm_write_event();
  void write_done(SimTime when);
  void send_signal(RtcSignal signal, bool high, SimTime when);
  void update_irq();  // the one place that drives the global interrupt line

  Scheduler& scheduler_;
  const Rcc& rcc_;
  const Pwr& pwr_;
  InterruptOutput global_irq_;
  std::vector<SignalListener> signal_listeners_;

  // RTCCLK: period 0 while stopped; edges at origin_ + k x period_.
  SimDuration period_ = 0;
  SimTime origin_ = 0;

  // Core (backup domain). While counting, `anchor_` is the state before the
  // edge at `next_edge_`; while stopped, the state the core holds.
  std::uint32_t prl_ = kPrlReset;
  std::uint32_t alr_ = kAlrReset;
  CoreState anchor_{kDivReset, 0};
  SimTime next_edge_ = 0;

  // The write from the APB interface into the core (RTOFF = 0 while it runs).
  bool writing_ = false;
  Staged transfer_;
  unsigned write_edges_left_ = 0;
  SimTime write_counted_to_ = 0;  // edges after this time still count towards the write

  // APB interface (system reset); CRH is stored by the register block.
  std::uint32_t flags_ = 0;  // SECF, ALRF, OWF
  bool rsf_ = false;
  bool cnf_ = false;
  Staged staged_;

  Scheduler::EventId flag_event_, pulse_end_event_, sync_event_, write_event_;
  bool pulse_high_[2] = {false, false};
};

}  // namespace vboard
