// BKP behaviour: the backup domain's write protection, the data registers
// held in reset after a tamper event, CTE and CTI, the calibration features
// reported, and the tamper pin PC13 (its function: tamper input, RTC pulse
// output or the port's own; tamper events). A floating pin is at neither level.
#include "periph/bkp.h"

#include "common/diagnostics.h"
#include "periph/gpio.h"
#include "periph/pwr.h"
#include "time/scheduler.h"

namespace vboard {

using namespace bkp;

Bkp::Bkp(Scheduler& scheduler, Diagnostics& diagnostics, const Pwr& pwr)
    : RegisterBlock("BKP", kRegisters, diagnostics), scheduler_(scheduler), pwr_(pwr) {}

void Bkp::connect_tamper_pin(GpioPort& port) {
  tamper_port_ = &port;
  port.add_observer(*this);
  // The present level is the baseline for later edges; connecting the pin raises no tamper event
  // by itself.
  tamper_level_ = port.level(kTamperPin);
  update_tamper_pin(scheduler_.now());
}

// --- Registers -----------------------------------------------------------------

bool Bkp::accept_write(const RegisterRow& reg, const RegisterWrite& access) {
  (void)access;
  if (!pwr_.backup_write_enabled()) {
    report_warning(std::string(reg.name) + " write ignored: backup domain is write-protected (PWR CR DBP clear)");
    return false;
  }
  // Software must clear TEF through CTE before the data registers take writes again.
  if (is_data(reg.offset) && (stored(kCsr) & kTef)) {
    report_warning(std::string(reg.name) + " write ignored: held in reset after a tamper event (CSR TEF set)");
    return false;
  }
  return true;
}

void Bkp::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  switch (reg.offset) {
    case kRtccr:
      if (update.after & kCalMask) report_unmodelled("RTC clock calibration (RTCCR CAL) is not modelled");
      if (update.after & kCco) report_unmodelled("calibration clock output on the tamper pin (RTCCR CCO) is not modelled");
      if ((update.after & kAsoe) && (stored(kCr) & kTpe))
        report_warning("RTCCR ASOE has no effect while tamper detection is on (CR TPE)");
      update_tamper_pin(scheduler_.now());
      break;
    case kCr:
      // The pin is taken first, so a level change this causes is already in tamper_level_ for the
      // check below. Only TPE going from 0 to 1 counts: writing CR again with TPE still set raises
      // no second event.
      update_tamper_pin(scheduler_.now());
      // Enabling detection with the pin already at its active level is an event.
      if ((update.after & ~update.before & kTpe) && tamper_active(tamper_level_)) tamper_event();
      break;
    case kCsr: {
      // CTE and CTI act on the ones written in this access. The interrupt line is worked out again
      // even without them, since the write may have changed TPIE.
      const std::uint32_t ones = update.access.ones();
      if (ones & kCte) clear_bits(kCsr, kTef);
      if (ones & kCti) clear_bits(kCsr, kTif);
      update_irq();
      break;
    }
    default: break;
  }
}

// --- Tamper pin ----------------------------------------------------------------

bool Bkp::tamper_active(PinLevel level) const {
  if (level == PinLevel::Floating) return false;
  // TPAL set makes low the active level, TPAL clear makes high the active one.
  return (level == PinLevel::Low) == ((stored(kCr) & kTpal) != 0);
}

void Bkp::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  (void)when;
  if (!tamper_port_ || pin.port != tamper_port_->port() || pin.pin != kTamperPin) return;
  // Taken before the stored level is replaced, so only a step from inactive to active is an event;
  // floating counts as inactive. The level is stored even with detection off, because enabling TPE
  // checks it.
  const bool was_active = tamper_active(tamper_level_);
  tamper_level_ = level;
  if (!taking_pin_ && (stored(kCr) & kTpe) && !was_active && tamper_active(level)) tamper_event();
}

void Bkp::tamper_event() {
  for (unsigned i = 0; i < kDataRegisters; ++i) store(data_offset(i), 0);
  set_bits(kCsr, kTef);
  // TIF is latched only if TPIE is already set; setting TPIE after the event does not raise it.
  if (stored(kCsr) & kTpie) set_bits(kCsr, kTif);
  update_irq();
}

void Bkp::rtc_signal(RtcSignal signal, bool high, SimTime when) {
  // Both signals' levels are kept, selected or not, so a change of ASOS puts out the present level
  // of the other.
  rtc_pulse_[static_cast<unsigned>(signal)] = high;
  update_tamper_pin(when);
}

void Bkp::update_tamper_pin(SimTime when) {
  if (!tamper_port_) return;
  // Tamper input wins over the RTC pulse; with neither, the empty value returns the pin to the
  // port.
  std::optional<AltOutput> function;
  const std::uint32_t rtccr = stored(kRtccr);
  if (stored(kCr) & kTpe) {
    function = AltOutput{false, false};  // tamper input
  } else if (rtccr & kAsoe) {
    const RtcSignal pulse = (rtccr & kAsos) ? RtcSignal::Second : RtcSignal::Alarm;
    function = AltOutput{true, rtc_pulse_[static_cast<unsigned>(pulse)]};
  }
  // Keeps on_pin_change() from taking a level change made by this switch for a tamper event; the
  // new level is still stored.
  taking_pin_ = true;
  tamper_port_->set_override(kTamperPin, function, when);
  taking_pin_ = false;
}

void Bkp::update_irq() {
  const std::uint32_t csr = stored(kCsr);
  tamper_irq_.set((csr & kTif) != 0 && (csr & kTpie) != 0);
}

// --- Resets --------------------------------------------------------------------

void Bkp::system_reset() {
  // The data registers and RTCCR are left alone, so with TPE now clear a set ASOE gives the pin to
  // the RTC pulse.
  store(kCr, 0);
  store(kCsr, 0);
  update_irq();
  update_tamper_pin(scheduler_.now());
}

void Bkp::backup_domain_reset() {
  // Comes first so that the pin update in system_reset() sees RTCCR already reset.
  reset_registers();
  system_reset();
}

}  // namespace vboard
