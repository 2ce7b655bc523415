// A register block described as data. Each register is one row: its offset,
// reset value and which of its bits software may write, clear or only read.
// RegisterBlock applies the rows to every bus access (byte lanes, masks,
// write-to-clear bits), reports accesses to offsets no row describes, and
// resets the block. A model derives from it and adds behaviour only where a
// register has side effects, through the hooks below.
//
// Bits that appear in no mask are reserved: they read 0 and writes to them
// are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/peripheral_model.h"
#include "bus/register_access.h"

namespace vboard {

class Diagnostics;

// Register flags.
inline constexpr std::uint8_t kLive = 1u << 0;      // value computed by the model on each read; nothing stored
inline constexpr std::uint8_t kWordOnly = 1u << 1;  // byte and halfword writes are reported and ignored
inline constexpr std::uint8_t kTimeDependent = 1u << 2;  // value changes with time alone (a running counter)
inline constexpr std::uint8_t kWriteClears = 1u << 3;  // a write of any value clears the whole register

struct RegisterRow {
  std::string_view name;
  std::uint32_t offset;          // word-aligned, from the block's base
  std::uint32_t reset = 0;       // value after reset (for kLive: what the model shows after its reset)
  std::uint32_t writable = 0;    // read/write: a write stores these bits
  std::uint32_t clear_on_0 = 0;  // set by hardware, cleared by writing 0; writing 1 has no effect
  std::uint32_t clear_on_1 = 0;  // set by hardware, cleared by writing 1; writing 0 has no effect
  std::uint32_t set_on_1 = 0;    // set by writing 1 (cleared elsewhere); writing 0 has no effect
  std::uint32_t read_only = 0;   // set and cleared by hardware only
  std::uint32_t write_only = 0;  // acted on when written (keys, strobes), read as 0
  std::uint8_t flags = 0;

  // Every bit a read can show.
  constexpr std::uint32_t readable() const { return writable | clear_on_0 | clear_on_1 | set_on_1 | read_only; }
  // Whether a write to this register can change anything at all.
  constexpr bool accepts_writes() const {
    return (writable | clear_on_0 | clear_on_1 | set_on_1 | write_only) != 0 || (flags & kWriteClears) != 0;
  }
};

// The stored value after `access` under `row`'s masks, from `before`.
constexpr std::uint32_t apply_write(const RegisterRow& row, std::uint32_t before, const RegisterWrite& access) {
  if (row.flags & kWriteClears) return 0;
  const std::uint32_t store = access.lanes & row.writable;
  std::uint32_t after = (before & ~store) | (access.value & store);
  after |= access.ones() & row.set_on_1;
  after &= ~(access.zeros() & row.clear_on_0);
  after &= ~(access.ones() & row.clear_on_1);
  return after;
}

// One write as the model's hook sees it.
struct RegisterUpdate {
  RegisterWrite access;  // the bytes written and the lanes they touched
  std::uint32_t before;  // the register before the write
  std::uint32_t after;   // after the row's masks were applied (already stored unless kLive)
  std::uint32_t changed() const { return before ^ after; }
};

class RegisterBlock : public PeripheralModel {
 public:
  // `name` prefixes the block's reports ("PWR", "SCB"). `registers` must
  // outlive the block (a constexpr table).
  RegisterBlock(std::string name, std::span<const RegisterRow> registers, Diagnostics& diagnostics);

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  // Skips on_read(); a reserved offset reads 0 unreported.
  std::uint32_t peek(std::uint32_t offset, unsigned size) override;
  bool read_depends_on_time(std::uint32_t offset) const override;
  // The address its messages show with an offset; 0 until mapped.
  void mapped_at(std::uint32_t base) override { base_ = base; }

  std::span<const RegisterRow> registers() const { return registers_; }
  // Every register back to its reset value; a model with state beyond its
  // registers resets that in its own reset() too.
  void reset() override { reset_registers(); }
  // The row at a word offset, or null for a reserved offset.
  const RegisterRow* find(std::uint32_t offset) const {
    const std::uint32_t word = offset / 4;
    return word < rows_by_word_.size() ? rows_by_word_[word] : nullptr;
  }

 protected:
  // Every stored register back to its reset value. Models call it from their
  // own reset() and reset their kLive state next to it.
  void reset_registers();

  // Stored value of the register at `offset` (not for kLive rows).
  std::uint32_t stored(std::uint32_t offset) const { return values_[slot(offset)]; }
  // Hardware side: sets a stored register, for bits the model itself changes.
  void store(std::uint32_t offset, std::uint32_t value) { values_[slot(offset)] = value; }
  void set_bits(std::uint32_t offset, std::uint32_t bits) { values_[slot(offset)] |= bits; }
  void clear_bits(std::uint32_t offset, std::uint32_t bits) { values_[slot(offset)] &= ~bits; }

  Diagnostics& diagnostics() const { return diagnostics_; }
  void report_unmodelled(const std::string& what) const;  // "<name>: <what>"
  void report_warning(const std::string& what) const;

  // Hooks, all optional.
  // The value of a kLive register now; must not change state.
  virtual std::uint32_t live_value(const RegisterRow& reg) const;
  // Side effects of reading `reg` (flags cleared by reading), after its value was taken.
  virtual void on_read(const RegisterRow& reg) { (void)reg; }
  // Called before a write is applied; false drops it (the hook reports why).
  virtual bool accept_write(const RegisterRow& reg, const RegisterWrite& access) {
    (void)reg, (void)access;
    return true;
  }
  // Side effects of a write, after it was stored.
  virtual void on_write(const RegisterRow& reg, const RegisterUpdate& update) { (void)reg, (void)update; }
  // Whether a read of `reg` may change with time alone; defaults to its kTimeDependent flag.
  virtual bool depends_on_time(const RegisterRow& reg) const { return (reg.flags & kTimeDependent) != 0; }

 private:
  std::size_t slot(std::uint32_t offset) const {
    if (find(offset) == nullptr) no_register(offset);
    return offset / 4;
  }
  // The slot of a row of this block's own table: its word offset.
  static std::size_t row_slot(const RegisterRow& reg) { return reg.offset / 4; }
  [[noreturn]] void no_register(std::uint32_t offset) const;
  std::string where(std::uint32_t offset) const;
  // The reports of accesses that do nothing, kept out of the accesses' way.
  [[gnu::cold]] void report_reserved_read(std::uint32_t offset) const;
  [[gnu::cold]] void report_dropped_write(const RegisterRow* reg, std::uint32_t offset, unsigned size) const;

  std::string name_;
  std::uint32_t base_ = 0;
  std::span<const RegisterRow> registers_;
  Diagnostics& diagnostics_;
  std::vector<const RegisterRow*> rows_by_word_;  // word offset / 4 -> its row, null for reserved
  std::vector<std::uint32_t> values_;  // by word offset / 4, as rows_by_word_ (reserved words unused)
};

}  // namespace vboard
