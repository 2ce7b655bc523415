// The tamper pin PC13: its function (tamper input, RTC pulse output, or the
// port's own), and tamper events. A floating pin is at neither level.
#include "periph/bkp.h"

#include "core/diagnostics.h"
#include "core/interrupt_lines.h"
#include "periph/gpio.h"
#include "time/scheduler.h"

namespace vboard {

void Bkp::connect_interrupts(InterruptLines& lines) {
  irq_ = &lines;
  irq_level_ = false;
  irq_->set_irq_level(kTamperIrq, false);
  update_irq();
}

void Bkp::connect_tamper_pin(GpioPort& port) {
  tamper_port_ = &port;
  port.add_observer(*this);
  tamper_level_ = port.level(kTamperPin);
  update_tamper_pin(scheduler_.now());
}

bool Bkp::tamper_active(PinLevel level) const {
  if (level == PinLevel::Floating) return false;
  return (level == PinLevel::Low) == ((cr_ & kTpal) != 0);
}

void Bkp::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  (void)when;
  if (!tamper_port_ || pin.port != tamper_port_->port() || pin.pin != kTamperPin) return;
  const bool was_active = tamper_active(tamper_level_);
  tamper_level_ = level;
  if (!taking_pin_ && (cr_ & kTpe) && !was_active && tamper_active(level)) tamper_event();
}

void Bkp::tamper_event() {
  data_.fill(0);
  csr_ |= kTef;
  if (csr_ & kTpie) csr_ |= kTif;
  update_irq();
}

void Bkp::rtc_signal(RtcSignal signal, bool high, SimTime when) {
  rtc_pulse_[static_cast<unsigned>(signal)] = high;
  update_tamper_pin(when);
}

void Bkp::update_tamper_pin(SimTime when) {
  if (!tamper_port_) return;
  std::optional<AltOutput> function;
  if (cr_ & kTpe) {
    function = AltOutput{false, false};  // tamper input
  } else if (rtccr_ & kAsoe) {
    const RtcSignal pulse = (rtccr_ & kAsos) ? RtcSignal::Second : RtcSignal::Alarm;
    function = AltOutput{true, rtc_pulse_[static_cast<unsigned>(pulse)]};
  }
  taking_pin_ = true;
  tamper_port_->set_override(kTamperPin, function, when);
  taking_pin_ = false;
}

void Bkp::update_irq() {
  const bool high = (csr_ & kTif) != 0 && (csr_ & kTpie) != 0;
  if (!irq_ || high == irq_level_) return;
  irq_level_ = high;
  irq_->set_irq_level(kTamperIrq, high);
}

void Bkp::system_reset() {
  cr_ = 0;
  csr_ = 0;
  update_irq();
  update_tamper_pin(scheduler_.now());
}

void Bkp::backup_domain_reset() {
  data_.fill(0);
  rtccr_ = 0;
  system_reset();
}

}  // namespace vboard
