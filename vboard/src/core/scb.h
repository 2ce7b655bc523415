// System control block (0xE000ED00..0xE000EDFF): CPUID, ICSR, VTOR, AIRCR,
// SCR, CCR, SHPR1-3, SHCSR, fault status and address registers, and the
// debug registers as storage (DEMCR.MON_PEND pends DebugMonitor). Pending,
// active and priority state lives in the Nvic; this block decodes onto it
// (scb_registers.cpp) and keeps the fault status (scb.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "bus/mmio_device.h"

namespace vboard {

class Nvic;
class Diagnostics;

class Scb : public MmioDevice {
 public:
  static constexpr std::uint32_t kCpuid = 0x411FC231;
  static constexpr std::uint32_t kBase = 0xE000ED00;

  // CFSR bits.
  static constexpr std::uint32_t kIaccviol = 1u << 0;
  static constexpr std::uint32_t kDaccviol = 1u << 1;
  static constexpr std::uint32_t kMmarvalid = 1u << 7;
  static constexpr std::uint32_t kIbuserr = 1u << 8;
  static constexpr std::uint32_t kPreciserr = 1u << 9;
  static constexpr std::uint32_t kImpreciserr = 1u << 10;
  static constexpr std::uint32_t kBfarvalid = 1u << 15;
  static constexpr std::uint32_t kUndefinstr = 1u << 16;
  static constexpr std::uint32_t kInvstate = 1u << 17;
  static constexpr std::uint32_t kInvpc = 1u << 18;
  // HFSR bits.
  static constexpr std::uint32_t kForced = 1u << 30;
  static constexpr std::uint32_t kVecttbl = 1u << 1;
  static constexpr std::uint32_t kDebugevt = 1u << 31;

  Scb(Nvic& nvic, Diagnostics& diagnostics);
  void reset();

  std::uint32_t vtor() const { return vtor_; }
  bool stack_align() const { return ccr_ & (1u << 9); }
  bool sleep_on_exit() const { return scr_ & (1u << 1); }
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t bfar() const { return bfar_; }

  // Fault causes, recorded as the chip does before the handler runs.
  void record_bus_fault(std::uint32_t address, bool precise);
  void record_instruction_bus_fault();
  void record_usage_fault(std::uint32_t cfsr_bit);
  void record_hard_fault(std::uint32_t hfsr_bit) { hfsr_ |= hfsr_bit; }

  // AIRCR.SYSRESETREQ with the key: the core asks for a system reset.
  using ResetRequest = std::function<void()>;
  void on_reset_request(ResetRequest request) { reset_request_ = std::move(request); }

  std::string_view name() const override { return "SCB"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

 private:
  std::uint32_t read_word(std::uint32_t offset);
  void write_word(std::uint32_t offset, std::uint32_t value);

  Nvic& nvic_;
  Diagnostics& diagnostics_;
  ResetRequest reset_request_;
  std::uint32_t vtor_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t mmfar_ = 0;
  std::uint32_t bfar_ = 0;
  std::uint32_t debug_[4] = {};  // DHCSR, DCRSR, DCRDR, DEMCR: storage (DEMCR.MON_PEND excepted)
};

}  // namespace vboard
