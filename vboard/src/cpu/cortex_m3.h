// The Cortex-M3 core of the STM32F103VB: Unicorn executes the instructions;
// exception entry and return, the NVIC, SCB and SysTick, virtual time and
// idle-loop fast-forward are modelled here.
//
// Memory: 128 KB flash at 0x08000000, aliased at 0x00000000 (boot from
// flash); 20 KB RAM at 0x20000000; 0x40000000-0x5FFFFFFF (peripherals and
// their bit-band alias) and the private peripheral bus 0xE0000000-0xE00FFFFF
// go to the Bus, which holds the core's own blocks (NVIC, SCB, SysTick) too.
// The SRAM bit-band alias 0x22000000-0x23FFFFFF goes to the Bus too, which
// reaches the core's RAM for it.
//
// Exceptions are taken between instructions, never inside an IT block.
// Not modelled: the process stack (thread mode always uses MSP), late
// arrival (a better exception arriving during entry is nested after it), the
// IT state of a fault taken inside an IT block, lazy stacking. A bus fault
// from a register access that decodes to nothing is found while the
// instruction runs and taken after it (stacked PC = the next instruction).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/nvic.h"
#include "core/nvic_registers.h"
#include "core/scb.h"
#include "core/systick.h"
#include "time/sim_time.h"

namespace vboard {

class Bus;
class ClockTree;
class Diagnostics;
class ElfImage;
class Scheduler;

struct CpuOptions {
  bool fast_forward = true;  // skip idle loops to the next event, exactly
};

enum class Reg {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr, Primask, Basepri, Faultmask, Control,
};

class CortexM3 {
 public:
  // Every instruction costs this many core cycles. Real instructions take 1 to
  // 12; one fixed cost keeps virtual time simple and deterministic, and the
  // programs' timing comes from the timers, not from instruction counts.
  static constexpr std::uint64_t kCyclesPerInstruction = 1;
  // Architectural exception timings in core cycles.
  static constexpr std::uint64_t kEntryCycles = 12;
  static constexpr std::uint64_t kReturnCycles = 10;
  static constexpr std::uint64_t kTailChainCycles = 6;

  static constexpr std::uint32_t kFlashBase = 0x08000000;
  static constexpr std::uint32_t kFlashSize = 128 * 1024;
  static constexpr std::uint32_t kRamBase = 0x20000000;
  static constexpr std::uint32_t kRamSize = 20 * 1024;

  // Maps the core's register blocks (NVIC, SCB, SysTick, debug storage) on
  // `bus` and marks the rest of the private peripheral bus unmodelled.
  CortexM3(Scheduler& scheduler, Bus& bus, Diagnostics& diagnostics, const ClockTree& clocks,
           CpuOptions options = {});
  ~CortexM3();
  CortexM3(const CortexM3&) = delete;
  CortexM3& operator=(const CortexM3&) = delete;

  // Copies the image's loadable segments into flash (by load address) and RAM,
  // then resets. Throws std::runtime_error for a segment outside flash and RAM.
  void load(const ElfImage& image);
  // Core reset: NVIC, SCB, SysTick to reset state; SP from word 0 of the
  // vector table (low two bits cleared), PC from word 1.
  void reset();
  // Called on SYSRESETREQ after the core has reset itself, so the board can
  // reset the peripherals. Without it the request is reported.
  void on_system_reset(std::function<void()> callback);

  // Executes and runs the scheduler's events in time order until `t`.
  void run_until(SimTime t);
  // No exception entry while held.
  void hold_interrupts(bool held) { held_ = held; }

  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t cycles() const { return cycles_; }
  // Instructions of idle-loop iterations skipped by fast-forward (included
  // in instructions()).
  std::uint64_t fast_forwarded_instructions() const { return fast_forwarded_; }
  // True once the program is stuck for good (lockup, or an endless fault or
  // default handler); reported once through Diagnostics.
  bool stuck() const { return stuck_; }

  InterruptLines& interrupt_lines() { return nvic_; }
  Nvic& nvic() { return nvic_; }
  Scb& scb() { return scb_; }
  SysTick& systick() { return systick_; }

  // For tests and tools. Memory access reaches flash and RAM directly.
  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  std::uint32_t read32(std::uint32_t address) const;
  void write32(std::uint32_t address, std::uint32_t value);
  std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t length) const;
  void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

  struct Engine;  // the Unicorn side, in cortex_m3.cpp

 private:
  friend struct Engine;
  Scheduler& scheduler_;
  Bus& bus_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  CpuOptions options_;
  Nvic nvic_;
  NvicRegisters nvic_registers_;
  Scb scb_;
  SysTick systick_;
  std::unique_ptr<Engine> engine_;
  std::uint64_t instructions_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t fast_forwarded_ = 0;
  bool held_ = false;
  bool stuck_ = false;
};

}  // namespace vboard
