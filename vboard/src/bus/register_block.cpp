/*
 * Implements a register block from a table of rows: the constructor indexes the rows by word
 * offset, and each access looks its row up there. Plain registers live in values_, while rows
 * marked kLive are computed by live_value at each access and never stored by a write. A write
 * passes accept_write, then apply_write, then the store, and on_write comes last; a read fetches
 * its value before on_read runs.
 */
#include "bus/register_block.h"

#include <algorithm>
#include <stdexcept>

#include "common/diagnostics.h"
#include "common/hex.h"

namespace vboard {

// The index holds pointers to the rows themselves and the span does not own them, so the table
// must outlive the block.
RegisterBlock::RegisterBlock(std::string name, std::span<const RegisterRow> registers, Diagnostics& diagnostics)
    : name_(std::move(name)), registers_(registers), diagnostics_(diagnostics) {
  std::uint32_t last = 0;
  for (const RegisterRow& r : registers_) last = std::max(last, r.offset);
  // One entry per word up to the highest offset, with null for the gaps: a last offset of 0x1C
  // gives 8 entries. An empty table still gets one null entry.
  rows_by_word_.assign(last / 4 + 1, nullptr);
  for (const RegisterRow& r : registers_) {
    // A broken table is a programming error of the model, caught by its first test.
    if ((r.offset & 3u) != 0 || rows_by_word_[r.offset / 4] != nullptr)
      throw std::logic_error(name_ + ": register table has a misaligned or repeated offset " + hex(r.offset, 2));
    rows_by_word_[r.offset / 4] = &r;
  }
  values_.resize(rows_by_word_.size());
  reset_registers();
}

void RegisterBlock::no_register(std::uint32_t offset) const {
  throw std::logic_error(name_ + ": no register at offset " + hex(offset, 2));
}

// Writes the stored values directly, so on_write does not run and effects outside values_ are not
// undone here.
void RegisterBlock::reset_registers() {
  for (const RegisterRow& r : registers_) values_[row_slot(r)] = r.reset;
}

std::string RegisterBlock::where(std::uint32_t offset) const {
  return "offset " + hex(offset, 2) + " (" + hex(base_ + offset) + ")";
}

void RegisterBlock::report_unmodelled(const std::string& what) const {
  diagnostics_.report(Diagnostics::Kind::Unmodelled, name_ + ": " + what);
}

void RegisterBlock::report_warning(const std::string& what) const {
  diagnostics_.report(Diagnostics::Kind::Warning, name_ + ": " + what);
}

// The fallback for a kLive row is a constant, its reset value.
std::uint32_t RegisterBlock::live_value(const RegisterRow& reg) const { return reg.reset; }

void RegisterBlock::report_reserved_read(std::uint32_t offset) const {
  report_unmodelled("read of reserved or unmodelled " + where(offset) + ", reads 0");
}

// Why a write is dropped before any hook sees it: `reg` is the row at
// `offset`, or null.
void RegisterBlock::report_dropped_write(const RegisterRow* reg, std::uint32_t offset, unsigned size) const {
  // The null test has to come first, since the other cases read the row. A narrow write to a row
  // that is both word-only and read-only is reported as the former.
  if (reg == nullptr) {
    report_unmodelled("write to reserved or unmodelled " + where(offset) + ", ignored");
  } else if (size < 4 && (reg->flags & kWordOnly)) {
    report_unmodelled(std::string(size == 1 ? "byte" : "halfword") + " write to " + std::string(reg->name) +
                      " is not modelled, ignored");
  } else {
    report_warning("write to read-only " + std::string(reg->name) + " ignored");
  }
}

std::uint32_t RegisterBlock::read(std::uint32_t offset, unsigned size) {
  const RegisterRow* reg = find(offset & ~3u);
  if (reg == nullptr) [[unlikely]] {
    report_reserved_read(offset & ~3u);
    return 0;
  }
  const std::uint32_t word = (reg->flags & kLive) ? live_value(*reg) : values_[row_slot(*reg)];
  // Runs after the value is taken, so a flag this hook clears is still seen by the read that
  // clears it. It runs for narrow reads too, whichever bytes they touch.
  on_read(*reg);
  // Picks the addressed bytes: a byte read at offset 0x06 finds the row at 0x04 and returns its
  // bits 16 to 23.
  return extract_read(word, offset, size);
}

// Same value as read, but without on_read and without a report for a gap.
std::uint32_t RegisterBlock::peek(std::uint32_t offset, unsigned size) {
  const RegisterRow* reg = find(offset & ~3u);
  if (reg == nullptr) return 0;
  const std::uint32_t word = (reg->flags & kLive) ? live_value(*reg) : values_[row_slot(*reg)];
  return extract_read(word, offset, size);
}

void RegisterBlock::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  // A byte 0x12 written at offset 0x05 becomes offset 0x04, value 0x1200, lanes 0xFF00.
  const RegisterWrite access = decode_write(offset, value, size);
  const RegisterRow* reg = find(access.offset);
  if (reg == nullptr || (size < 4 && (reg->flags & kWordOnly)) || !reg->accepts_writes()) [[unlikely]] {
    report_dropped_write(reg, access.offset, size);
    return;
  }
  // A refusal here leaves the register unchanged and skips on_write.
  if (!accept_write(*reg, access)) return;
  std::uint32_t& value_stored = values_[row_slot(*reg)];
  const bool live = (reg->flags & kLive) != 0;
  const std::uint32_t before = live ? live_value(*reg) : value_stored;
  const std::uint32_t after = apply_write(*reg, before, access);
  // For a live row the new value reaches the model only through on_write.
  if (!live) value_stored = after;
  // The store is already done, so code called from here that reads a stored register sees the new
  // value; the old one is passed along as `before`.
  on_write(*reg, RegisterUpdate{access, before, after});
}

bool RegisterBlock::read_depends_on_time(std::uint32_t offset) const {
  const RegisterRow* reg = find(offset & ~3u);
  // A gap reads a constant 0, so it does not depend on time.
  return reg != nullptr && depends_on_time(*reg);
}

}  // namespace vboard
