// RCC behaviour: oscillator start-up in virtual time, the PLL, the system clock
// switch and the derived clock periods. The HSE and the LSE count the board's
// crystals (parts/crystals.h).
#include "periph/rcc.h"

#include <stdexcept>

#include "bus/register_access.h"
#include "common/diagnostics.h"
#include "periph/pwr.h"
#include "periph/rcc_registers.h"

namespace vboard {

using namespace rcc;

// Models oscillators, PLL and system clock switch on top of the raw register words. Switching an
// oscillator on normally arms a scheduler event; its callback sets the ready bit, raises the flag
// if enabled, and lets whatever waits on that clock proceed. recompute_clocks() then derives the
// periods from the register state and notifies listeners only when something changed. The four
// events must be created before reset_register_state(), which disarms three of them.
Rcc::Rcc(Scheduler& scheduler, Diagnostics& diagnostics, const Pwr& pwr, RccOptions options)
    : RegisterBlock("RCC", rcc::kRegisters, diagnostics),
      scheduler_(scheduler),
      diagnostics_(diagnostics),
      pwr_(pwr),
      options_(options) {
  hse_event_ = scheduler_.create([this](SimTime) { hse_became_ready(); });
  pll_event_ = scheduler_.create([this](SimTime) { pll_became_ready(); });
  lse_event_ = scheduler_.create([this](SimTime) { lse_became_ready(); });
  lsi_event_ = scheduler_.create([this](SimTime) { lsi_became_ready(); });
  for (std::size_t i = 0; i < kPeripheralClockCount; ++i) gates_[i].bind(this, static_cast<PeripheralClock>(i));
  reset_register_state();
  bdcr_ = 0;
  csr_ = kCsrPowerOn;
  recompute_clocks();
}

bool Rcc::clock_enabled(PeripheralClock peripheral) const {
  // Read from the live enable register on each call, so a gate holds no copy that could go stale.
  const RccBit& b = kClockBits[index(peripheral)];
  const std::uint32_t reg = b.bus == PeripheralBus::Ahb ? ahbenr_ : b.bus == PeripheralBus::Apb2 ? apb2enr_ : apb1enr_;
  return bit(reg, b.bit);
}

void Rcc::on_peripheral_reset(PeripheralClock peripheral, std::function<void()> reset) {
  reset_handlers_[index(peripheral)].push_back(std::move(reset));
}

void Rcc::on_backup_domain_reset(std::function<void()> reset) { backup_reset_handlers_.push_back(std::move(reset)); }

PeripheralClock Rcc::peripheral_at(RccBit b) {
  // Linear search of the bit table: {Apb2, 2} gives GpioA, while {Apb1, 3} matches no row and
  // throws.
  for (std::size_t i = 0; i < kPeripheralClockCount; ++i)
    if (kClockBits[i] == b) return static_cast<PeripheralClock>(i);
  throw std::invalid_argument("RCC: no peripheral has enable bit " + std::to_string(b.bit) + " of its bus");
}

void Rcc::system_reset(ResetCause cause) {
  reset_register_state();
  csr_ &= kResetFlags;
  lsi_held_ = false;
  scheduler_.disarm(lsi_event_);
  // The reset circuit's pulse generator drives NRST low for every internal
  // source as well, so PINRSTF comes with each cause's own flag.
  static constexpr std::uint32_t kFlag[] = {kPorRstF, 0, kSftRstF, kIwdgRstF, kWwdgRstF, kLpwrRstF};
  csr_ |= kFlag[static_cast<unsigned>(cause)] | kPinRstF;
  update_irq();
  if (cause == ResetCause::PowerOn) {
    // Without a battery the backup domain loses its supply too.
    csr_ = kCsrPowerOn;
    bdcr_ = 0;
    backup_domain_reset();
  }
  recompute_clocks();
}

bool Rcc::hsi_ready() const { return (cr_ & kHsiRdy) != 0; }
bool Rcc::hse_ready() const { return (cr_ & kHseRdy) != 0; }
bool Rcc::pll_ready() const { return (cr_ & kPllRdy) != 0; }
bool Rcc::lse_ready() const { return (bdcr_ & kLseRdy) != 0; }
bool Rcc::lsi_ready() const { return (csr_ & kLsiRdy) != 0; }

// --- Oscillators -------------------------------------------------------------

void Rcc::set_hsi_on(bool on) {
  // The RC oscillator is ready within microseconds; modelled as at once.
  if (on) {
    cr_ |= kHsiRdy;
    set_ready_flag(kHsiRdyF);
  } else {
    cr_ &= ~kHsiRdy;
  }
  // The HSI may feed the PLL, and SW may already be waiting for it, so both are looked at again.
  // The caller, write_cr(), recomputes the periods.
  pll_source_changed();
  try_clock_switch();
}

void Rcc::set_hse_on(bool on) {
  if (!on) {
    // Ready drops at once and a pending start-up is cancelled; a PLL fed by the HSE loses lock
    // with it.
    cr_ &= ~kHseRdy;
    scheduler_.disarm(hse_event_);
    pll_source_changed();
    return;
  }
  if (!options_.hse_present) {
    // No crystal, no clock: HSERDY never rises. Said once, since a program
    // that waits for it and falls back to the HSI looks merely slow or dark.
    diagnostics_.report(Diagnostics::Kind::Warning,
                        "HSE switched on, but the board has no 8 MHz crystal (--no-hse): HSERDY stays 0");
    return;
  }
  const SimDuration startup = (cr_ & kHseByp) ? kHseBypassStartup : options_.hse_startup;
  scheduler_.arm(hse_event_, scheduler_.now() + startup);
}

void Rcc::hse_became_ready() {
  if (!(cr_ & kHseOn)) return;
  cr_ |= kHseRdy;
  // Must be stored before recompute_clocks(), which takes it as the RTCCLK origin when the RTC
  // runs from HSE / 128.
  hse_ready_at_ = scheduler_.now();
  set_ready_flag(kHseRdyF);
  pll_source_changed();
  try_clock_switch();
  recompute_clocks();
}

bool Rcc::pll_source_running() const {
  return (cfgr_ & kPllSrc) ? (cr_ & kHseRdy) != 0 : (cr_ & kHsiRdy) != 0;
}

std::uint64_t Rcc::pll_input_hz() const {
  if (!pll_source_running()) return 0;
  // The HSI reaches the PLL halved, so its highest output is 4 MHz x 16 = 64 MHz.
  if (!(cfgr_ & kPllSrc)) return kHsiHz / 2;
  return (cfgr_ & kPllXtpre) ? crystals::kMainHz / 2 : crystals::kMainHz;
}

void Rcc::set_pll_on(bool on) {
  if (!on) {
    cr_ &= ~kPllRdy;
    scheduler_.disarm(pll_event_);
    return;
  }
  pll_source_changed();
}

// The PLL locks kPllLockTime after it is on with a running input, and loses
// lock when its input stops.
void Rcc::pll_source_changed() {
  if (!(cr_ & kPllOn)) return;
  if (!pll_source_running()) {
    cr_ &= ~kPllRdy;
    scheduler_.disarm(pll_event_);
    return;
  }
  // A lock already in progress is not restarted, so repeated calls do not postpone PLLRDY.
  if (!(cr_ & kPllRdy) && !scheduler_.armed(pll_event_)) scheduler_.arm(pll_event_, scheduler_.now() + kPllLockTime);
}

void Rcc::pll_became_ready() {
  if (!(cr_ & kPllOn) || !pll_source_running()) return;
  cr_ |= kPllRdy;
  const std::uint64_t out = pll_input_hz() * pll_multiplier(field(cfgr_, kPllMulShift, 4));
  // Only a warning: the PLL still locks and the excessive rate is used. With the 8 MHz crystal
  // undivided, PLLMUL = 7 gives x9 = 72 MHz and passes; 8 gives 80 MHz and warns.
  if (out > 72'000'000)
    diagnostics_.report(Diagnostics::Kind::Warning,
                        "RCC: PLL output " + std::to_string(out) + " Hz is above the chip's 72 MHz limit");
  set_ready_flag(kPllRdyF);
  try_clock_switch();
  recompute_clocks();
}

void Rcc::set_lse_on(bool on) {
  if (!on) {
    bdcr_ &= ~kLseRdy;
    scheduler_.disarm(lse_event_);
    return;
  }
  if (!options_.lse_present) {
    // As for the HSE: an RTC that never counts looks like a program fault.
    diagnostics_.report(Diagnostics::Kind::Warning,
                        "LSE switched on, but the board has no 32.768 kHz watch crystal (--no-lse): LSERDY stays 0");
    return;
  }
  const SimDuration startup = (bdcr_ & kLseByp) ? kHseBypassStartup : options_.lse_startup;
  scheduler_.arm(lse_event_, scheduler_.now() + startup);
}

void Rcc::fit_lse_crystal(SimDuration startup) {
  options_.lse_present = true;
  options_.lse_startup = startup;
  // LSEON may have been set before the crystal was there, which armed nothing. write_bdcr() acts
  // only on a change of LSEON, so the start has to be made here.
  if ((bdcr_ & kLseOn) && !(bdcr_ & kLseRdy) && !scheduler_.armed(lse_event_)) set_lse_on(true);
}

void Rcc::lse_became_ready() {
  if (!(bdcr_ & kLseOn)) return;
  bdcr_ |= kLseRdy;
  lse_ready_at_ = scheduler_.now();
  set_ready_flag(kLseRdyF);
  recompute_clocks();
}

bool Rcc::lsi_wanted() const { return (csr_ & kLsiOn) != 0 || lsi_held_; }

void Rcc::hold_lsi_on(bool held) {
  const bool was_wanted = lsi_wanted();
  lsi_held_ = held;
  // Only a change of the combined demand matters: releasing the hold while LSION is set neither
  // stops nor restarts the LSI.
  if (lsi_wanted() == was_wanted) return;
  set_lsi_on(lsi_wanted());
  recompute_clocks();
}

void Rcc::set_lsi_on(bool on) {
  if (!on) {
    csr_ &= ~kLsiRdy;
    scheduler_.disarm(lsi_event_);
    return;
  }
  scheduler_.arm(lsi_event_, scheduler_.now() + kLsiStartup);
}

void Rcc::lsi_became_ready() {
  if (!lsi_wanted()) return;
  csr_ |= kLsiRdy;
  lsi_ready_at_ = scheduler_.now();
  set_ready_flag(kLsiRdyF);
  recompute_clocks();
}

// A ready flag is set only while its interrupt is enabled (xxxRDYIE sits
// 8 bits above xxxRDYF).
void Rcc::set_ready_flag(std::uint32_t flag) {
  // PLLRDYF is bit 4, so its enable is bit 12. An event that comes while the enable is clear is
  // not remembered; enabling it later raises nothing.
  if (!(cir_ & (flag << 8))) return;
  cir_ |= flag;
  update_irq();
}

// --- System clock --------------------------------------------------------------

bool Rcc::source_ready(std::uint32_t sw) const {
  switch (sw) {
    case kSwHsi: return (cr_ & kHsiRdy) != 0;
    case kSwHse: return (cr_ & kHseRdy) != 0;
    case kSwPll: return (cr_ & kPllRdy) != 0;
    default: return false;
  }
}

// SWS follows SW once the selected source is ready; until then the system
// stays on the clock it has.
void Rcc::try_clock_switch() {
  const std::uint32_t sw = cfgr_ & kSwMask;
  // A source that is not ready leaves the request in SW; the ready callbacks of the HSE and PLL,
  // and set_hsi_on(), try again.
  if (sw == field(cfgr_, kSwsShift, 2) || !source_ready(sw)) return;
  // SW and SWS share one encoding, so SW = 2 (PLL) becomes 2 << 2 = 0x8.
  cfgr_ = (cfgr_ & ~kSwsMask) | (sw << kSwsShift);
  recompute_clocks();
}

void Rcc::backup_domain_reset() {
  // Without this, a start-up begun before the reset could still fire. Callers set bdcr_ first, and
  // the handlers run while the old periods are still in clocks_.
  scheduler_.disarm(lse_event_);
  for (const auto& handler : backup_reset_handlers_) handler();
  recompute_clocks();
}

void Rcc::reset_peripheral(PeripheralClock peripheral) {
  for (const auto& handler : reset_handlers_[index(peripheral)]) handler();
}

SimDuration Rcc::period_for(std::uint64_t hz, const char* what) {
  // Zero means stopped, both as a frequency and as a period, and stays zero through the
  // multiplications in recompute_clocks().
  if (hz == 0) return 0;
  if (!exact_period_of(hz))
    diagnostics_.report(Diagnostics::Kind::Warning, std::string("RCC: ") + what + " of " + std::to_string(hz) +
                                                        " Hz is not a whole number of time quanta; rounded");
  return period_of(hz);
}

void Rcc::recompute_clocks() {
  Clocks c;
  std::uint64_t sys_hz = 0;
  // Follows SWS, the clock in use, not SW, the clock requested. A source that is not ready gives 0
  // Hz.
  switch (field(cfgr_, kSwsShift, 2)) {
    case kSwHsi: sys_hz = (cr_ & kHsiRdy) ? kHsiHz : 0; break;
    case kSwHse: sys_hz = (cr_ & kHseRdy) ? crystals::kMainHz : 0; break;
    case kSwPll:
      sys_hz = (cr_ & kPllRdy) ? pll_input_hz() * pll_multiplier(field(cfgr_, kPllMulShift, 4)) : 0;
      break;
    default: break;
  }
  c.sysclk = period_for(sys_hz, "SYSCLK");
  // These are periods, so a prescaler multiplies. At SYSCLK 72 MHz with HPRE = 0 and PPRE1 = 4,
  // div1 is 2: PCLK1 runs at 36 MHz and its timers at 72 MHz.
  c.hclk = c.sysclk * ahb_divisor(field(cfgr_, kHpreShift, 4));
  const unsigned div1 = apb_divisor(field(cfgr_, kPpre1Shift, 3));
  const unsigned div2 = apb_divisor(field(cfgr_, kPpre2Shift, 3));
  c.pclk1 = c.hclk * div1;
  c.pclk2 = c.hclk * div2;
  // A timer on a divided APB bus runs at twice the bus clock.
  c.timer1 = div1 == 1 ? c.pclk1 : c.pclk1 / 2;
  c.timer2 = div2 == 1 ? c.pclk2 : c.pclk2 / 2;
  c.lse = (bdcr_ & kLseRdy) ? period_of(crystals::kWatchHz) : 0;
  c.lsi = (csr_ & kLsiRdy) ? period_of(kLsiHz) : 0;
  SimTime rtc_origin = 0;
  if (bdcr_ & kRtcEn) {
    switch (field(bdcr_, kRtcSelShift, 2)) {
      case 1: c.rtc = c.lse, rtc_origin = lse_ready_at_; break;
      case 2: c.rtc = c.lsi, rtc_origin = lsi_ready_at_; break;
      case 3: c.rtc = (cr_ & kHseRdy) ? period_of(crystals::kMainHz / 128) : 0, rtc_origin = hse_ready_at_; break;
      default: break;
    }
  }
  // Equal periods can still hide a shift in phase, so a new origin counts as a change, but only
  // while RTCCLK runs.
  const bool rtc_origin_moved = c.rtc != 0 && rtc_origin != rtc_origin_;
  rtc_origin_ = rtc_origin;
  if (c == clocks_ && !rtc_origin_moved) return;
  // Stored before the notification, so listeners that query the clock tree get the new periods.
  clocks_ = c;
  notify_change();
}

// The output is a level: it stays high while a flag and its enable are both set, and clearing
// either one drops it.
void Rcc::update_irq() { irq_.set((cir_ & kCirFlags & (cir_ >> 8)) != 0); }

}  // namespace vboard
