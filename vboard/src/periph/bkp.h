// Backup registers (medium density): ten 16-bit data registers,
// the RTC clock calibration register RTCCR, and the tamper pin's control CR
// and status CSR.
//
// The data registers and RTCCR sit in the backup domain and outlive a system
// reset; CR and CSR are cleared by a system reset too. Every write needs the
// backup domain's write access (PWR CR DBP).
//
// The tamper pin PC13 belongs to this block while TPE or ASOE is set, whatever
// its GPIO configuration: with TPE it is the tamper input (an edge to the
// active level TPAL clears the data registers, sets TEF, and TIF with the
// TAMPER interrupt when TPIE is set; enabling TPE while the pin is already
// active counts as an event); with ASOE it carries the RTC's alarm pulse, or
// its second pulse when ASOS is set. Not modelled, and reported: the
// calibration (CAL) and the calibration clock output (CCO).
//
// Register map in bkp_registers.h; write protection and the tamper pin in bkp.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "bus/register_block.h"
#include "common/pin_level.h"
#include "periph/bkp_registers.h"
#include "periph/rtc.h"

namespace vboard {

class Diagnostics;
class GpioPort;
class Pwr;
class Scheduler;

class Bkp final : public RegisterBlock, public PinObserver {
 public:
  static constexpr unsigned kDataRegisters = bkp::kDataRegisters;
  static constexpr std::uint32_t kDr1 = bkp::kDr1, kRtccr = bkp::kRtccr, kCr = bkp::kCr, kCsr = bkp::kCsr;
  static constexpr std::uint32_t kSize = 0x400;
  static constexpr std::uint8_t kTamperPin = 13;  // PC13

  Bkp(Scheduler& scheduler, Diagnostics& diagnostics, const Pwr& pwr);
  Bkp(const Bkp&) = delete;
  Bkp& operator=(const Bkp&) = delete;

  // PeripheralModel: reset() is the backup-domain reset (everything);
  // reset_interface() the system reset and BKPRST: CR and CSR.
  void reset() override { backup_domain_reset(); }
  void reset_interface() override { system_reset(); }
  // "tamper": TIF with TPIE.
  InterruptOutput* interrupt_output(std::string_view name) override { return name == "tamper" ? &tamper_irq_ : nullptr; }

  // The port of the tamper pin (port C); this block observes it too.
  void connect_tamper_pin(GpioPort& port);
  // The RTC's pulses, for the tamper pin's output.
  void rtc_signal(RtcSignal signal, bool high, SimTime when);
  // PinObserver: the tamper pin's level.
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

  // The same resets by their names.
  void system_reset();
  void backup_domain_reset();

  std::uint16_t data(unsigned index) const { return static_cast<std::uint16_t>(stored(bkp::data_offset(index))); }

 private:
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;

  bool tamper_active(PinLevel level) const;
  void tamper_event();
  void update_tamper_pin(SimTime when);  // the one place that sets PC13's function
  void update_irq();

  Scheduler& scheduler_;
  const Pwr& pwr_;
  InterruptOutput tamper_irq_;
  GpioPort* tamper_port_ = nullptr;
  PinLevel tamper_level_ = PinLevel::Floating;
  bool taking_pin_ = false;  // our own change of the pin's function is not a tamper edge
  bool rtc_pulse_[2] = {false, false};  // second, alarm
};

}  // namespace vboard
