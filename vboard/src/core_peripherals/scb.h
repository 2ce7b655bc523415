// System control block (0xE000ED00..0xE000EDFF): CPUID, ICSR, VTOR, AIRCR,
// SCR, CCR, SHPR1-3, SHCSR, fault status and address registers, and the
// debug registers as storage (DEMCR.MON_PEND pends DebugMonitor). Pending,
// active and priority state lives in the Nvic; this block decodes onto it
// (scb_registers.cpp) and keeps the fault status (scb.cpp). Register map in
// scb_registers.h.
#pragma once

#include <cstdint>
#include <functional>

#include "bus/register_block.h"
#include "core_peripherals/nvic.h"
#include "core_peripherals/scb_registers.h"

namespace vboard {

class Scb final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCpuid = scb::kCpuidValue;
  static constexpr std::uint32_t kBase = 0xE000ED00;

  // CFSR bits.
  static constexpr std::uint32_t kIaccviol = 1u << 0;
  static constexpr std::uint32_t kDaccviol = 1u << 1;
  static constexpr std::uint32_t kMmarvalid = 1u << 7;
  static constexpr std::uint32_t kIbuserr = 1u << 8;
  static constexpr std::uint32_t kPreciserr = 1u << 9;
  static constexpr std::uint32_t kImpreciserr = 1u << 10;
  static constexpr std::uint32_t kUnstkerr = 1u << 11;
  static constexpr std::uint32_t kStkerr = 1u << 12;
  static constexpr std::uint32_t kBfarvalid = 1u << 15;
  static constexpr std::uint32_t kUndefinstr = 1u << 16;
  static constexpr std::uint32_t kInvstate = 1u << 17;
  static constexpr std::uint32_t kInvpc = 1u << 18;
  static constexpr std::uint32_t kNocp = 1u << 19;
  static constexpr std::uint32_t kUnaligned = 1u << 24;
  static constexpr std::uint32_t kDivbyzero = 1u << 25;
  // HFSR bits.
  static constexpr std::uint32_t kForced = 1u << 30;
  static constexpr std::uint32_t kVecttbl = 1u << 1;
  static constexpr std::uint32_t kDebugevt = 1u << 31;

  Scb(Nvic& nvic, Diagnostics& diagnostics);
  void reset() override;

  std::uint32_t vtor() const { return stored(scb::kVtor); }
  bool stack_align() const { return (stored(scb::kCcr) & scb::kStkalign) != 0; }
  bool sleep_on_exit() const { return (stored(scb::kScr) & scb::kSleeponexit) != 0; }
  bool div_0_trap() const { return (stored(scb::kCcr) & scb::kDiv0Trp) != 0; }
  bool unaligned_trap() const { return (stored(scb::kCcr) & scb::kUnalignTrp) != 0; }
  bool nonbase_thread_enable() const { return (stored(scb::kCcr) & scb::kNonbasethrdena) != 0; }
  std::uint32_t cfsr() const { return stored(scb::kCfsr); }
  std::uint32_t hfsr() const { return stored(scb::kHfsr); }
  std::uint32_t bfar() const { return stored(scb::kBfar); }

  // Fault causes, recorded as the chip does before the handler runs.
  void record_bus_fault(std::uint32_t address, bool precise);
  void record_instruction_bus_fault();
  void record_usage_fault(std::uint32_t cfsr_bit);
  // IACCVIOL: a fetch from an execute-never region (no MPU: MMFAR stays).
  void record_mem_manage_fault(std::uint32_t cfsr_bit) { set_bits(scb::kCfsr, cfsr_bit); }
  void record_hard_fault(std::uint32_t hfsr_bit) { set_bits(scb::kHfsr, hfsr_bit); }

  // AIRCR.SYSRESETREQ with the key: the core asks for a system reset.
  using ResetRequest = std::function<void()>;
  void on_reset_request(ResetRequest request) { reset_request_ = std::move(request); }

  // The core's BASEPRI and FAULTMASK now, which ICSR.VECTPENDING takes into
  // account (PRIMASK it does not). Without a source nothing is masked.
  using MaskSource = std::function<PriorityMasks()>;
  void read_masks_from(MaskSource source) { masks_ = std::move(source); }

 private:
  // scb_registers.cpp: decode onto the exception model.
  std::uint32_t live_value(const RegisterRow& reg) const override;
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  std::uint32_t icsr() const;
  std::uint32_t vectpending() const;

  Nvic& nvic_;
  ResetRequest reset_request_;
  MaskSource masks_;
  std::uint32_t demcr_ = 0;  // without MON_PEND, which is DebugMonitor's pending state
};

}  // namespace vboard
