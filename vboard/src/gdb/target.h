// What the protocol needs of the thing being debugged: registers by GDB's
// numbers, memory, break- and watchpoints, resuming and halting, and the
// monitor commands. The board's adapter is board_target.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::gdb {

// Register numbers, in the order of the target description (target_xml.cpp).
inline constexpr int kRegPc = 15;
inline constexpr int kRegXpsr = 16;
inline constexpr int kRegisterCount = 23;  // r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri, faultmask, control

enum class WatchKind { Write, Read, Access };  // Z2, Z3, Z4

struct Stop {
  enum class Kind {
    Breakpoint,  // before the instruction at PC
    Step,        // a single step is done
    Interrupt,   // request_halt()
    Watchpoint,  // after the instruction that touched `data_address`
    End,         // the run's time is up: the program is over
    Lockup,      // the core locked up while it ran (at PC)
  };
  Kind kind;
  std::uint32_t data_address = 0;
  WatchKind watch = WatchKind::Write;
  // For the debugger's console, before the stop reply: what the user must
  // know of the stop (a lockup's report, whatever the stop's kind).
  std::string note = {};
};

class Target {
 public:
  virtual ~Target() = default;

  virtual std::uint32_t read_register(int number) = 0;
  // False for a number out of range.
  virtual bool write_register(int number, std::uint32_t value) = 0;

  // Reads up to `length` bytes from `address`, stopping at the first byte
  // that cannot be read; a debugger's read changes nothing.
  virtual std::string read_memory(std::uint32_t address, std::uint32_t length) = 0;
  // False when some byte could not be written (those before it are).
  virtual bool write_memory(std::uint32_t address, std::string_view bytes) = 0;

  virtual bool add_breakpoint(std::uint32_t address) = 0;
  virtual bool remove_breakpoint(std::uint32_t address) = 0;
  virtual bool add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) = 0;
  virtual bool remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) = 0;

  // Runs until something stops it; returns why.
  virtual Stop resume() = 0;
  virtual Stop step() = 0;
  // From any thread while resume() runs: it stops at the next instruction
  // boundary. A request that comes after resume() returned is dropped by
  // cancel_halt().
  virtual void request_halt() = 0;
  virtual void cancel_halt() = 0;

  // A monitor command's output; text for an unknown or bad command says so.
  virtual std::string monitor(std::string_view command) = 0;
};

}  // namespace vboard::gdb
