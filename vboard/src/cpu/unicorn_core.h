// The instruction engine: Unicorn 2.0.1 in Thumb mode with the Cortex-M3
// model, the chip's memory map and Unicorn's hooks. It runs instructions
// and says why it stopped; everything else (exceptions, time, sleep, faults)
// is decided by its client.
//
// Memory: 128 KB flash at 0x08000000, aliased at 0x00000000 (boot from
// flash); 20 KB RAM at 0x20000000; 0x40000000-0x5FFFFFFF (peripherals and
// their bit-band alias), the SRAM bit-band alias 0x22000000-0x23FFFFFF and
// the private peripheral bus 0xE0000000-0xE00FFFFF go to the client.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cpu/core_access.h"
#include "cpu/memory_map.h"
#include "cpu/idle_detector.h"
#include "cpu/registers.h"

struct uc_struct;

namespace vboard {


// Why run() returned.
enum class StopReason : std::uint8_t {
  None,             // not stopped (yet)
  Requested,        // the client asked, at an instruction boundary
  Sleep,            // the client found wfi or wfe; PC on it
  Trap,             // the client found an instruction that must fault; PC on it
  ExceptionReturn,  // a branch to an EXC_RETURN value (in `value`)
  SupervisorCall,   // svc; PC is past it
  Breakpoint,       // bkpt; PC on it
  CoreException,    // another exception Unicorn raised (number in `value`); PC on the instruction
  MemoryFault,      // access to unmapped, protected or non-executable memory at `address`
  UndefinedInstruction,  // PC on it
  InvalidState,     // a branch cleared the Thumb bit; PC is its target
  NoCoprocessor,    // a coprocessor instruction; PC on it
  EmulatorError,    // Unicorn failed (message in `error`)
};

enum class MemoryAccess : std::uint8_t { Read, Write, Fetch };

struct Stop {
  StopReason reason = StopReason::None;
  std::uint32_t value = 0;    // EXC_RETURN, or Unicorn's exception number
  std::uint32_t address = 0;  // of a memory fault
  MemoryAccess access = MemoryAccess::Read;
  std::string error;
};

class UnicornCore final : public CoreAccess {
 public:
  // The client's side of each hook; called from inside run().
  class Client {
   public:
    // At each instruction boundary Unicorn shows (see unicorn_core.cpp for
    // the ones it does not), before the instruction runs.
    virtual void on_instruction(std::uint32_t pc) = 0;
    // Accesses outside flash and RAM.
    virtual std::uint32_t on_bus_read(std::uint32_t address, unsigned size) = 0;
    virtual void on_bus_write(std::uint32_t address, std::uint32_t value, unsigned size) = 0;
    // Before a store to RAM lands, with its new value, only while
    // watch_ram_writes(true).
    virtual void on_ram_write(std::uint32_t address, unsigned size, std::uint64_t value) = 0;
    // Loads from RAM, only while watch_ram_reads(true).
    virtual void on_ram_read(std::uint32_t address, unsigned size) = 0;

   protected:
    ~Client() = default;
  };

  explicit UnicornCore(Client& client);
  ~UnicornCore();
  UnicornCore(const UnicornCore&) = delete;
  UnicornCore& operator=(const UnicornCore&) = delete;

  // Runs from `pc` until a stop.
  Stop run(std::uint32_t pc);
  // From a client hook: ends run() with `reason`. From on_instruction it
  // stops before that instruction; from a memory hook the rest of the block
  // still runs.
  void stop(StopReason reason);

  // Registers as Unicorn holds them: Xpsr carries the flags only.
  std::uint32_t reg(Reg r) const override;
  void set_reg(Reg r, std::uint32_t value) override;
  void read_regs(const Reg* regs, std::uint32_t* values, int count) const override;
  void write_regs(const Reg* regs, const std::uint32_t* values, int count) override;
  IdleDetector::Registers loop_registers() const;

  // PRIMASK, FAULTMASK and BASEPRI are read from Unicorn once and kept: only
  // set_reg and the instructions msr and cps change them. From the hook of
  // such an instruction the client calls masks_may_change(); they are then
  // read afresh every time until masks_settled(), from the next hook on.
  void masks_may_change() {
    masks_live_ = true;
    masks_known_ = 0;
  }
  void masks_settled() { masks_live_ = false; }

  // Host storage of [address, address + length) in flash (either alias) or
  // RAM, nullptr when it is not all in one.
  const std::uint8_t* host(std::uint32_t address, std::size_t length) const;
  std::uint8_t* host(std::uint32_t address, std::size_t length);
  std::optional<std::uint32_t> load32(std::uint32_t address) const override;
  bool store32(std::uint32_t address, std::uint32_t value) override;
  bool load_words(std::uint32_t address, std::uint32_t* words, int count) const override;
  bool store_words(std::uint32_t address, const std::uint32_t* words, int count) override;
  std::uint16_t fetch16(std::uint32_t address) const;  // 0 outside flash and RAM
  // Two halfwords, first in the low half; inline for flash, where code runs.
  std::uint32_t fetch32(std::uint32_t address) const {
    if (address - memory_map::kFlashBase <= memory_map::kFlashSize - 4) {
      std::uint32_t v;
      std::memcpy(&v, flash_.data() + (address - memory_map::kFlashBase), 4);
      return v;
    }
    return fetch32_elsewhere(address);
  }
  std::uint8_t* ram() { return ram_.data(); }
  void clear_memory();
  // Calls on_ram_read for every load from RAM while on, on_ram_write for
  // every store (each costs speed: any memory hook sends every load and
  // store through Unicorn's slow path).
  void watch_ram_reads(bool on);
  void watch_ram_writes(bool on);
  // Code at [address, address + length) changed: drop its translations.
  void code_changed(std::uint32_t address, std::size_t length);

 private:
  friend struct UnicornHooks;
  std::uint32_t fetch32_elsewhere(std::uint32_t address) const;
  void set_ram_hook(std::optional<std::size_t>& hook, bool on, int type, void* callback, const char* what);
  Client& client_;
  uc_struct* uc_ = nullptr;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> ram_;
  Stop stop_;
  std::optional<std::size_t> ram_read_hook_;
  std::optional<std::size_t> ram_write_hook_;
  bool masks_live_ = false;
  mutable unsigned masks_known_ = 0;  // bit n: masks_[n] holds mask register n
  mutable std::uint32_t masks_[3] = {};
};

}  // namespace vboard
