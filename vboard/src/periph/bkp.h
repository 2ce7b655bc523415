// Backup registers (0x40006C00, medium density): ten 16-bit data registers,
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
// Register decode is in bkp_registers.cpp, the tamper pin in bkp.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bus/mmio_device.h"
#include "core/pin_level.h"
#include "periph/rtc.h"

namespace vboard {

class Diagnostics;
class GpioPort;
class InterruptLines;
class Pwr;
class Scheduler;

class Bkp final : public MmioDevice, public PinObserver {
 public:
  static constexpr unsigned kDataRegisters = 10;
  static constexpr std::uint32_t kDr1 = 0x04, kRtccr = 0x2C, kCr = 0x30, kCsr = 0x34;
  static constexpr std::uint32_t kSize = 0x38;
  // RTCCR
  static constexpr std::uint32_t kCalMask = 0x7F, kCco = 1u << 7, kAsoe = 1u << 8, kAsos = 1u << 9;
  // CR
  static constexpr std::uint32_t kTpe = 1u << 0, kTpal = 1u << 1;
  // CSR
  static constexpr std::uint32_t kCte = 1u << 0, kCti = 1u << 1, kTpie = 1u << 2, kTef = 1u << 8, kTif = 1u << 9;
  static constexpr std::uint8_t kTamperPin = 13;  // PC13
  static constexpr int kTamperIrq = 2;

  Bkp(Scheduler& scheduler, Diagnostics& diagnostics, const Pwr& pwr)
      : scheduler_(scheduler), diagnostics_(diagnostics), pwr_(pwr) {}
  Bkp(const Bkp&) = delete;
  Bkp& operator=(const Bkp&) = delete;

  // MmioDevice
  std::string_view name() const override { return "BKP"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  void connect_interrupts(InterruptLines& lines);
  // The port of the tamper pin (port C); this block observes it too.
  void connect_tamper_pin(GpioPort& port);
  // The RTC's pulses, for the tamper pin's output.
  void rtc_signal(RtcSignal signal, bool high, SimTime when);
  // PinObserver: the tamper pin's level.
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

  // System reset: CR and CSR. Backup-domain reset: everything.
  void system_reset();
  void backup_domain_reset();

  std::uint16_t data(unsigned index) const { return data_.at(index); }  // DR1 is index 0

 private:
  // bkp_registers.cpp: decode.
  std::uint32_t read_register(std::uint32_t offset) const;
  void write_register(std::uint32_t offset, std::uint32_t value);

  // bkp.cpp: the tamper pin.
  bool tamper_active(PinLevel level) const;
  void tamper_event();
  void update_tamper_pin(SimTime when);  // the one place that sets PC13's function
  void update_irq();

  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  const Pwr& pwr_;
  InterruptLines* irq_ = nullptr;
  bool irq_level_ = false;
  GpioPort* tamper_port_ = nullptr;
  PinLevel tamper_level_ = PinLevel::Floating;
  bool taking_pin_ = false;  // our own change of the pin's function is not a tamper edge
  bool rtc_pulse_[2] = {false, false};  // second, alarm

  std::array<std::uint16_t, kDataRegisters> data_{};
  std::uint32_t rtccr_ = 0;
  std::uint32_t cr_ = 0;
  std::uint32_t csr_ = 0;  // TPIE, TEF, TIF
};

}  // namespace vboard
