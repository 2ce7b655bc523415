// The virtual board as a debugger's target. Memory reads go through the
// board's own bus without side effects: flash and RAM directly, register
// blocks through MmioDevice::peek, which leaves out what a read does on the
// chip. The registers whose reads have side effects, and so are peeked:
//   SysTick CTRL   COUNTFLAG clears when read
//   GPIOx LCKR     the first read after locking shows LCKK 0
// Reserved offsets read 0 unreported, a block whose clock is off reads 0,
// an unmodelled block or an address without anything cannot be read.
// Writes are real writes, through the bus as the program's would be.
//
// A watchpoint on RAM or on a peripheral register also covers the bit-band
// alias words of its bytes; a hit through the alias is reported at the byte
// it changes.
//
// A write watchpoint (GDB's `watch`) on anything but RAM and flash watches
// the value: the hardware changes registers by itself (a timer's flags, the
// RTC counter, ODR through BSRR), so it stops when the bytes read differently
// from when the target last resumed, whoever changed them. They are looked at
// after every event of the board and after every instruction that wrote to a
// register block or read the watched bytes; a value that runs on by itself
// (a counter's CNT) stops at the next such look.
//
// GDB steps by itself, with a breakpoint on the next instruction; past an
// exception return that is the EXC_RETURN value. A breakpoint at 0xFFFFFFE0
// and up (where no code can be) therefore stands for the return from the
// handler running when the target resumes: single steps take it to the
// first instruction after that return (or a breakpoint, a watchpoint, the
// end), so a step out of a handler halts where the handler returned to.
//
// Monitor commands:
//   reset              system reset (as SYSRESETREQ): core and peripherals,
//                      the backup domain and RAM kept
//   time               the virtual time now
//   hold KEY DURATION  presses a key (PA0-PA3) from now for DURATION
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "cpu/debug_points.h"
#include "gdb/target.h"
#include "time/sim_time.h"

namespace vboard {
class Board;
struct Halt;
}

namespace vboard::gdb {

class BoardTarget final : public Target {
 public:
  // A run ends at virtual time `end` (Stop::End).
  BoardTarget(Board& board, SimTime end);

  std::uint32_t read_register(int number) override;
  bool write_register(int number, std::uint32_t value) override;
  std::string read_memory(std::uint32_t address, std::uint32_t length) override;
  bool write_memory(std::uint32_t address, std::string_view bytes) override;
  bool add_breakpoint(std::uint32_t address) override;
  bool remove_breakpoint(std::uint32_t address) override;
  bool add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) override;
  bool remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) override;
  Stop resume() override;
  Stop step() override;
  void request_halt() override;
  void cancel_halt() override;
  std::string monitor(std::string_view command) override;

 private:
  struct GdbWatch {
    std::uint32_t address, length;
    WatchKind kind;
    bool operator==(const GdbWatch&) const = default;
    bool operator<(const GdbWatch& o) const {
      return std::tuple(address, length, kind) < std::tuple(o.address, o.length, o.kind);
    }
  };
  // The core's watchpoints for one of GDB's: its range and its alias words;
  // for a value watch, its bytes read and every register write.
  std::vector<Watchpoint> core_watchpoints(const GdbWatch& w) const;
  // A write watch on bytes that are not all plain memory: watched by value.
  static bool watches_value(const GdbWatch& w);
  // The bytes of the value watches, to compare with after a run.
  void remember_values();
  std::optional<Stop> value_changed();
  Stop watch_stop(std::uint32_t address, WatchAccess access) const;
  // A core watchpoint hit that only stands for a look at the values.
  bool only_a_look(const Stop& stop) const;
  Stop stop_of(const vboard::Halt& halt) const;
  Stop run_watching_values();
  Stop step_out_of_handler();

  Board& board_;
  SimTime end_;
  // GDB's watchpoints, each with its bytes as remembered (value watches only);
  // the core's watchpoints with how many of GDB's share each. Sets and maps,
  // so that each is added and removed in logarithmic time.
  std::map<GdbWatch, std::string> watches_;
  std::map<Watchpoint, unsigned, WatchpointOrder> core_points_;
  std::set<std::uint32_t> breakpoints_;
  std::set<std::uint32_t> return_breakpoints_;  // on EXC_RETURN values
  std::atomic<bool> halt_requested_{false};
};

}  // namespace vboard::gdb
