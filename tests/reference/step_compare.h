// One instruction on the board's core and on Unicorn from the same state and
// memory, compared: every register, flag and store, and how it ended. What
// Unicorn 2.0.1 does against the architecture is excused (step_compare.cpp,
// each case with its rule); nothing else is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cpu/thumb_core.h"
#include "unicorn_reference.h"

namespace vboard::reference {

// How the two engines' runs of one instruction compare.
struct StepOutcome {
  std::string difference;  // empty: the engines agree (or the case is excused)
  std::string excused;     // the rule that excused a difference
  StepResult core;
  RefResult unicorn;
};

// One instruction as the core ran it: the state before and after, how it
// ended, its reads and writes of the bit-band aliases, peripherals and
// private peripheral bus, and the traps CCR had set.
struct CoreRun {
  ThumbState before, after;
  StepResult result;
  std::vector<Access> bus_reads, bus_writes;
  bool unaligned_trap = false, divide_trap = false;
};

// Unicorn's run `unicorn` of the instruction at `run.before`'s PC (in
// `core`'s memory), from the same state, judged against the core's: every
// register, flag and bus access and how it ended, with the cases where
// Unicorn departs from the architecture excused by their rules.
// `ram_difference` tells how RAM differs as the two left it (empty: it does
// not); it is asked once everything before it agrees.
StepOutcome judge(const ThumbCore& core, const CoreRun& run, RefResult unicorn,
                  const std::function<std::string()>& ram_difference);

// The value of the bytes [address, address + size) within one of `reads`.
std::optional<std::uint32_t> bytes_read(const std::vector<Access>& reads, std::uint32_t address, unsigned size);

class StepComparer final : private ThumbCore::Bus {
 public:
  // What a read of the bit-band aliases, peripherals or private peripheral
  // bus gives, the same on both engines.
  using BusValue = std::function<std::uint32_t(std::uint32_t address, unsigned size)>;

  explicit StepComparer(BusValue value);

  ThumbCore& core() { return core_; }
  UnicornReference& unicorn() { return unicorn_; }
  // Copies the core's flash into Unicorn's (after the program changed).
  void flash_changed();
  void set_traps(bool unaligned, bool divide_by_zero) {
    unaligned_trap_ = unaligned;
    divide_trap_ = divide_by_zero;
    core_.set_traps(unaligned, divide_by_zero);
  }

  using Outcome = StepOutcome;
  // Runs the instruction at `before`'s PC on both from `before` and the
  // core's RAM; the core is left after it.
  Outcome step(const ThumbState& before);

 private:
  bool read(std::uint32_t address, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t address, std::uint32_t value, unsigned size) override;

  BusValue value_;
  ThumbCore core_;
  UnicornReference unicorn_;
  bool unaligned_trap_ = false, divide_trap_ = false;
  std::vector<Access> bus_reads_, bus_writes_;
};

// The instruction at `pc` as its halfwords in hex, with its address.
std::string describe_instruction(const ThumbCore& core, std::uint32_t pc);

}  // namespace vboard::reference
