// ThumbCore's executor: one decoded record, with the ARMv7-M semantics of
// its operation (flags, shift carries, the IT state, PC-relative reads as
// the instruction's address + 4, SP bits 1-0 always zero).
//
// A header so that the board's run loop (cortex_m3.cpp) has execute() inline
// in its loop, with no call, no register saving and no result read back per
// instruction; step() (thumb_core.cpp) includes it as well.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <cstring>

#include "core_peripherals/nvic.h"
#include "core_peripherals/scb.h"
#include "cpu/flash_timing.h"
#include "cpu/thumb_core.h"
#include "cpu/thumb_ops.h"

namespace vboard {

namespace execute_detail {

// Runs one decoded record against the core's registers and reports the outcome in result_.
// execute() first charges the cycles through cost(), which compares the instruction with what it
// remembers of the one before, so calls must follow program order. The operation then works on a
// local next address, which bx_write and write_reg redirect when the PC is the destination, and
// r_[15] takes it at the end. Traps, faults and breakpoints return early and do not reach that
// last step. Memory results are held back until the accesses have succeeded, so a failed load
// leaves its destination registers as they were.
inline constexpr std::uint32_t kExcReturnTop = 0xF0000000;  // a load or bx of 0xFxxxxxxx in handler mode returns

// n runs from 1 to 32; 64-bit arithmetic keeps the limits exact even at 32. With n = 8 the limits
// are -128 and 127, so 200 gives 127 and sets saturated.
inline std::uint32_t saturate_signed(std::int64_t v, unsigned n, bool& saturated) {
  const std::int64_t hi = (std::int64_t{1} << (n - 1)) - 1, lo = -(std::int64_t{1} << (n - 1));
  saturated = v > hi || v < lo;
  return static_cast<std::uint32_t>(v > hi ? hi : v < lo ? lo : v);
}

// The input is signed although the range is not: -5 becomes 0 and counts as saturated. With n = 0
// the only result is 0.
inline std::uint32_t saturate_unsigned(std::int64_t v, unsigned n, bool& saturated) {
  const std::int64_t hi = (std::int64_t{1} << n) - 1;
  saturated = v > hi || v < 0;
  return static_cast<std::uint32_t>(v > hi ? hi : v < 0 ? 0 : v);
}

}  // namespace execute_detail

// The wait states of fetching the instruction of `rec` at `pc` when the
// last fetch was from another line (`line`, moved on to this fetch's).
inline std::uint32_t ThumbCore::line_wait_states(std::uint32_t pc, const Record& rec, std::uint32_t& line) {
  if (rec.fetch_line < kSplitLine) {
    // One line of flash, not the last one's: its wait states unless the
    // prefetch buffer holds it (the line after the last).
    const bool buffered = flash_timing_->prefetch_buffer() && rec.fetch_line == static_cast<std::uint16_t>(line + 1);
    line = rec.fetch_line;
    return buffered ? 0 : flash_timing_->wait_states();
  }
  fetch_.line = static_cast<std::uint16_t>(line);
  const std::uint32_t cycles = fetch_wait_states(pc, rec.timing.length);
  line = fetch_.line;
  return cycles;
}

// The timing state after the instruction of `rec` at `pc`, the last fetch
// from `line`: next_pc added without a carry into the rest (the loop's
// stand-in for the instruction before its first holds the difference to the
// state it found).
inline std::uint64_t ThumbCore::timing_after(const Record& rec, std::uint32_t pc, std::uint32_t line) {
  const std::uint64_t w = rec.fetch_after;
  return (w & ~std::uint64_t{0xFFFFFFFF}) + static_cast<std::uint32_t>(w + pc) + (std::uint64_t{line} << 32);
}

// The line of the last fetch once the instruction of `rec` at `pc` has
// started: its own, none outside flash, the second of two.
inline std::uint32_t ThumbCore::line_after(const Record& rec, std::uint32_t pc) const {
  if (rec.fetch_line != kSplitLine) return rec.fetch_line;
  std::uint32_t first = 0, last = 0;
  flash_lines(pc, rec.timing.length, first, last);
  return last;
}

// The cycles of fetching and issuing the instruction of `rec` at `pc`, about
// to run, and the timing state after it.
inline std::uint32_t ThumbCore::fetch_cost(std::uint32_t pc, const Record& rec) {
  std::uint32_t cycles = rec.timing.cycles;
  if (pc != fetch_.next_pc) cycles += fetch_.refill + rec.refill_extra;
  std::uint32_t line = fetch_.line;
  if (rec.fetch_line != line) [[unlikely]] cycles += line_wait_states(pc, rec, line);
  static_assert(std::endian::native == std::endian::little && offsetof(FetchState, line) == 4 &&
                    offsetof(FetchState, refill) == 6 && offsetof(FetchState, loaded) == 7,
                "next_pc in the low 32 bits of the word, line in the 16 above, then refill and loaded");
  const std::uint64_t after = timing_after(rec, pc, line);
  std::memcpy(static_cast<void*>(&fetch_), &after, sizeof after);
  return cycles;
}

// What the operands add to (or take from) the cycles of a record with
// cost_checks, `loaded` the register the instruction before loaded.
inline std::int32_t ThumbCore::operand_cost(const Record& rec, std::uint8_t loaded) const {
  const thumb::Instruction& ins = rec.timing;
  std::int32_t cycles = 0;
  if ((rec.cost_checks & kPipelined) && loaded != kNoLoad && loaded != ins.rn) --cycles;
  if ((rec.cost_checks & kLiteral) && flash_timing_ != nullptr) cycles += static_cast<std::int32_t>(flash_timing_->wait_states());
  if (rec.cost_checks & kDivide)
    cycles += static_cast<std::int32_t>(thumb::divide_cycles(r_[ins.rn], r_[ins.rm], ins.is_signed)) - ins.cycles;
  return cycles;
}

// Both: the cycles of the instruction of `rec` at `pc`.
inline std::uint32_t ThumbCore::cost(std::uint32_t pc, const Record& rec) {
  const std::uint8_t loaded = fetch_.loaded;
  std::uint32_t cycles = fetch_cost(pc, rec);
  if (rec.cost_checks != 0) cycles += static_cast<std::uint32_t>(operand_cost(rec, loaded));
  return cycles;
}

// LoadWritePC / BXWritePC: interworking, and EXC_RETURN in handler mode.
inline void ThumbCore::bx_write(std::uint32_t& next, std::uint32_t target, Outcome& outcome) {
  using execute_detail::kExcReturnTop;
  if (handler_mode() && target >= kExcReturnTop) [[unlikely]] {
    outcome = Outcome::ExceptionReturn;
    result_.address = target;
  } else {
    thumb_ = (target & 1) != 0;
  }
  next = target & ~1u;
}

// True when it wrote PC (`next`).
inline bool ThumbCore::write_reg(std::uint32_t& next, unsigned rd, std::uint32_t value) {
  if (rd == 15) [[unlikely]] {
    next = value & ~1u;  // ALUWritePC
    return true;
  }
  if (rd == 13) {
    r_[13] = value & ~3u;
  } else {
    r_[rd] = value;
  }
  return false;
}

// The end of an instruction that did not fault: PC to `next`, and a register
// access that no device answered turns a plain completion into a bus fault.
inline Outcome ThumbCore::finish(std::uint32_t next, Outcome outcome) {
  r_[15] = next;
  if (bus_error_ && outcome == Outcome::Completed) [[unlikely]] return completed_with_bus_error();
  if (outcome != Outcome::Completed) result_.outcome = outcome;
  return outcome;
}

inline Outcome ThumbCore::execute(Record& rec, std::uint32_t pc) {
  using namespace thumb_ops;
  StepResult& res = result_;
  res = StepResult{};
  const thumb::Instruction& timing = rec.timing;
  const bool in_it = it_ != 0;
  TimingBefore before{std::bit_cast<std::uint64_t>(fetch_), 0};
  if (!in_it) {
    res.cycles = cost(pc, rec);
    res.instructions = 1;
    if (rec.op == kIt) {
      res.cycles += static_cast<std::uint32_t>(it_block_cost(pc + 2, timing.count));
      res.instructions += timing.count;
    }
  }
  before.cycles = res.cycles;
  // Counted before the instruction runs: its accesses see the time after it.
  if (cycle_counter_) *cycle_counter_ += res.cycles;
  bus_error_ = false;
  std::uint32_t next = pc + timing.length;
  r_[15] = pc + 4;
  if (rec.op == kIt) {
    it_ = static_cast<std::uint8_t>(rec.imm);
    r_[15] = next;
    return res.outcome;
  }
  Outcome outcome = Outcome::Completed;
  // bkpt runs whatever the block's condition (it is unconditional).
  if (!in_it || condition_passed(it_ >> 4) || rec.op == kBkpt) {
    outcome = run_op(rec, pc, next, in_it, before);
    if (outcome == Outcome::Fault || outcome == Outcome::Bkpt) return outcome;
  }
  if (in_it) it_ = (it_ & 7) == 0 ? 0 : static_cast<std::uint8_t>((it_ & 0xE0) | ((it_ << 1) & 0x1F));
  return finish(next, outcome);
}

template <class Hooks>
inline ThumbCore::RunEnd ThumbCore::run(Hooks& hooks) {
  std::uint32_t next = 0;
  return interpret<true>(hooks, nullptr, r_[15], next, false, TimingBefore{});
}

inline Outcome ThumbCore::run_op(Record& rec, std::uint32_t pc, std::uint32_t& next, bool in_it, TimingBefore before) {
  struct NoHooks {} none;
  return interpret<false>(none, &rec, pc, next, in_it, before).outcome;
}

namespace execute_detail {

// Every operation, in the order of thumb_ops::Op: the loop's table of labels.
#define VBOARD_THUMB_OPS(X) \
  X(kNotDecoded) X(kUndefined) X(kNoCoprocessor) X(kDpImm) X(kDpShiftImm) X(kDpShiftReg) X(kAdr) X(kMovt) \
  X(kSsat) X(kUsat) X(kSbfx) X(kUbfx) X(kBfi) X(kExtend) X(kClz) X(kRbit) X(kRev) X(kRev16) X(kRevsh) \
  X(kMul) X(kMla) X(kMls) X(kLongMul) X(kDiv) X(kLoad) X(kStore) X(kLoadDual) X(kStoreDual) \
  X(kLoadExclusive) X(kStoreExclusive) X(kLoadMultiple) X(kStoreMultiple) X(kTableBranch) X(kBranch) \
  X(kBranchLink) X(kBranchExchange) X(kBranchLinkExchange) X(kCompareBranch) X(kIt) X(kMsr) X(kMrs) X(kCps) \
  X(kNop) X(kWfi) X(kWfe) X(kSev) X(kClrex) X(kSvc) X(kBkpt) X(kAddImm) X(kSubImm) X(kCmpImm) X(kMovImm) \
  X(kMovReg) X(kBranchAlways) X(kLoadImm) X(kLoadLiteral) X(kStoreImm)

constexpr bool in_op_order() {
  using namespace thumb_ops;
  constexpr Op kInOrder[] = {
#define VALUE(op) op,
      VBOARD_THUMB_OPS(VALUE)
#undef VALUE
  };
  for (unsigned i = 0; i < std::size(kInOrder); ++i)
    if (kInOrder[i] != i) return false;
  return std::size(kInOrder) == kStoreImm + 1u;
}
static_assert(in_op_order(), "VBOARD_THUMB_OPS lists every operation in the order of thumb_ops::Op");

}  // namespace execute_detail

// The operation of a record. Alone (kLoop false, from execute()): the one of
// `rec_in` at `pc` (condition passed, cycles charged, r_[15] at pc + 4),
// registers and memory as it leaves them, `next_io` the PC after it; a fault
// or trap ends with Fault, PC on the instruction and result() set; bkpt with
// PC on it.
// In the loop (run()): instructions from r_[15] with the board's hooks, each
// operation going straight on to the next instruction. One reached in
// sequence needs neither the refill nor the backward-target check; only the
// operations that access memory or interwork can raise a bus error or clear
// the Thumb bit, and only they are looked at for it.
// The loop's state is its own: the cycle count and the stop in locals; the
// flash line, the count and the instruction before (its record and address,
// from which the timing state follows) in loop_, stored as they change (held
// in registers next to the new PC and record, they cost a move each per
// instruction). The board's copies are written at the ways out and before
// the calls that read them; the stop is read again after the calls that may
// lower it (a bus access, the idle detector). PC is in r_[15] only for the
// operations that read it through a register.
template <bool kLoop, class Hooks>
inline ThumbCore::RunEnd ThumbCore::interpret(Hooks& hooks, Record* rec_in, std::uint32_t pc, std::uint32_t& next_io,
                                              bool in_it_arg, TimingBefore before) {
  using namespace memory_map;
  using namespace thumb_ops;
  using namespace execute_detail;
  const bool in_it = !kLoop && in_it_arg;
  Record* rp = rec_in;
  std::uint32_t next = next_io;
  Outcome outcome = Outcome::Completed;
  std::uint64_t no_counter = 0;
  std::uint64_t& counter = kLoop ? *cycle_counter_ : no_counter;
  std::uint64_t cycles = 0, stop = 0;
  std::uint64_t charged = 0;            // the cycles of the instruction running (as wide as the count: one add)
  std::uint32_t& line = loop_.line;        // the flash line of the last fetch
  std::uint32_t& prev_pc = loop_.prev_pc;  // the last instruction that completed
  Record*& prev_rp = loop_.prev;
  std::uint64_t& executed = loop_.executed;
  // Before the first instruction the one before is this stand-in, whose
  // timing state after it is the one the loop found.
  struct Empty {};
  [[maybe_unused]] std::conditional_t<kLoop, Record, Empty> entry;
  // The board's copies, `r` and `r_pc` the instruction the timing state
  // follows, `last_pc` the one the board is to take as the last one (for its
  // backward-branch check). Macros rather than lambdas: a local a lambda
  // refers to lives in memory throughout.
#define GIVE_BACK(r, r_pc, last_pc)                                                 \
  if constexpr (kLoop) {                                                            \
    counter = cycles;                                                               \
    const std::uint64_t given = timing_after(*(r), (r_pc), line);                   \
    std::memcpy(static_cast<void*>(&fetch_), &given, sizeof given);                 \
    hooks.prev_pc() = (last_pc);                                                    \
    hooks.instructions() += executed;                                               \
    executed = 0;                                                                   \
  }
  // The end of an operation that faulted while it ran (charged as the
  // instruction), and of one that trapped before it ran (its cycles and
  // timing state taken back; it counts no instruction).
#define FAULT_END(o)                                   \
  {                                                    \
    const Outcome ended = (o);                         \
    GIVE_BACK(rp, pc, pc);                             \
    if constexpr (kLoop) hooks.instructions() += result_.instructions; \
    return RunEnd{false, ended, pc};                   \
  }
#define TRAP(cfsr_bit)                                                                        \
  {                                                                                           \
    if constexpr (kLoop) {                                                                    \
      GIVE_BACK(rp, pc, pc);                                                                  \
      before = TimingBefore{timing_after(*prev_rp, prev_pc, line_after(*prev_rp, prev_pc)),            \
                            static_cast<std::uint32_t>(charged)};                                       \
    }                                                                                         \
    return RunEnd{false, trapped((cfsr_bit), pc, before), pc};                               \
  }
#define FAULT(exception, cfsr_bit) FAULT_END(faulted(exception, cfsr_bit, 0, pc))
#define ACCESS_FAULT() FAULT_END(faulted(fault_.exception, fault_.cfsr_bit, fault_.address, pc, fault_.write))
// An operation's case of the switch and its label in the loop.
#define OP(op) \
  case op:     \
    [[maybe_unused]] op_##op:
// The end of an operation that cannot fault, raise a bus error or clear the
// Thumb bit and does not write PC; `break` ends the others.
#define NEXT                 \
  if constexpr (kLoop) {     \
    goto in_sequence_after;  \
  } else {                   \
    break;                   \
  }
// A register written; in the loop, a write of PC goes on at `next`.
#define WRITE_REG(rd, value)                                    \
  if (write_reg(next, (rd), (value))) [[unlikely]] {            \
    if constexpr (kLoop) goto pc_written;                       \
  }
// The end of a branch taken `offset` bytes on, its record `jump` bytes away
// (not kFar).
#define JUMP_NEAR(offset, jump) \
  if constexpr (kLoop) {        \
    ++executed;                 \
    prev_pc = pc;               \
    prev_rp = rp;               \
    pc += (offset);             \
    rp = reinterpret_cast<Record*>(reinterpret_cast<char*>(rp) + (jump)); \
    goto by_near_jump;          \
  } else {                      \
    next = pc + (offset);       \
    break;                      \
  }
// The same, `offset` bytes back or none, to a record at or before the branch's.
#define JUMP_NEAR_BACK(offset, jump) \
  ++executed;                        \
  prev_pc = pc;                      \
  prev_rp = rp;                      \
  pc += (offset);                    \
  rp = reinterpret_cast<Record*>(reinterpret_cast<char*>(rp) + (jump)); \
  goto by_near_jump_back;
// The end of a branch taken to `next`, whose record is not known.
#define JUMP_FAR             \
  if constexpr (kLoop) {     \
    goto pc_written;         \
  } else {                   \
    break;                   \
  }
// An operation that ends with break sees `next` as the PC in sequence.
#define SEQUENTIAL_NEXT() \
  if constexpr (kLoop) next = pc + rec.timing.length;
// The record of the instruction at pc, decoded if need be, and the checks of
// its boundary that every instruction needs. Nothing of the boundary is done
// before the loop knows it runs the instruction itself; a record not decoded
// does not run in the loop either: one test for both.
#define FIND_RECORD()                                                   \
  if (pc - kFlashBase < kFlashSize) [[likely]] {                        \
    rp = &records_[(pc - kFlashBase) >> 1];                             \
  } else {                                                              \
    rp = slot(pc);                                                      \
    if (rp == nullptr) [[unlikely]] goto leave;                         \
  }                                                                     \
  BOUNDARY_CHECKS();
#define BOUNDARY_CHECKS()                                               \
  if (!rp->runs_in_loop) [[unlikely]] {                                 \
    if (rp->op == kNotDecoded) {                                        \
      if (past_the_end(rp)) goto leave;                                 \
      decode_at(*rp, pc);                                               \
    }                                                                   \
    if (!rp->runs_in_loop) {                                            \
      if (rp->op == kIt) goto it_block;                                 \
      goto leave;                                                       \
    }                                                                   \
  }                                                                     \
  if (cycles >= stop) [[unlikely]] goto stop_reached;
#define BACKWARD_TARGET()                                                                            \
  if (pc <= prev_pc) {                                                                               \
    AT_BACKWARD_TARGET();                                                                            \
  }
#define AT_BACKWARD_TARGET()                                                                         \
  /* A halt from another thread is seen at backward branches (a loop without one ends soon          \
     anyway); the board's own lower the stop. */                                                     \
  if (hooks.halt_requested()) [[unlikely]] goto leave;                                               \
  if (!hooks.quiet_at(pc)) {                                                                         \
    GIVE_BACK(prev_rp, prev_pc, prev_pc);                                                           \
    hooks.backward_target(pc);                                                                       \
    cycles = counter;                                                                                \
    stop = hooks.stop();                                                                             \
    /* Idle iterations skipped up to the stop: the boundary is the board's. */                      \
    if (cycles >= stop) [[unlikely]] goto stop_reached;                                              \
  }
// The instruction starts: its fetch charged, `first_cost` without the flash
// wait states (what its operands add is the operation's).
#define START(first_cost)                                                               \
  charged = (first_cost);                                                               \
  if (rp->fetch_line != line) [[unlikely]] charged += line_wait_states(pc, *rp, line);  \
  cycles += charged;
// An operation that accesses memory starts: the board is told when the
// instruction started (its bus accesses see that time) and of the store it
// is about to make.
#define ACCESS_START()                                                  \
  ACCESS_TIME();                                                        \
  if constexpr (kLoop) {                                                \
    if (rec.timing.stores) hooks.before_store(rec.timing);              \
  }
#define ACCESS_TIME()                                                   \
  if constexpr (kLoop) {                                                \
    counter = cycles;                                                   \
    hooks.instruction_starts(cycles - charged);                         \
  }
// What the operands of a record with cost checks add, in the loop (alone,
// execute() has charged them).
#define OPERAND_COST()                                                                            \
  if constexpr (kLoop) {                                                                          \
    if (rec.cost_checks != 0) {                                                                   \
      const std::int32_t extra = operand_cost(rec, static_cast<std::uint8_t>(prev_rp->fetch_after >> 56)); \
      cycles += static_cast<std::uint64_t>(std::int64_t{extra});                                 \
      charged += static_cast<std::uint64_t>(std::int64_t{extra});                               \
    }                                                                                             \
  }

  // The loop starts at PC, also again where the board entered or returned
  // from an exception.
[[maybe_unused]] start:
  if constexpr (kLoop) {
    pc = r_[15];
    outcome = Outcome::Completed;
    result_.outcome = Outcome::Completed;
    result_.instructions = 1;
    if (!thumb_ || it_ != 0) return {true, Outcome::Completed, pc};
    prev_pc = hooks.prev_pc();
    executed = 0;
    cycles = counter;
    stop = hooks.stop();
    line = fetch_.line;
    // The stand-in: the timing state found, less prev_pc and the line.
    const std::uint64_t found = std::bit_cast<std::uint64_t>(fetch_);
    entry.fetch_after = (found & ~std::uint64_t{0xFFFF'FFFF'FFFF}) + static_cast<std::uint32_t>(found - prev_pc);
    entry.fetch_line = static_cast<std::uint16_t>(line);
    prev_rp = &entry;
    bus_error_ = false;  // stays so while instructions complete without one
    goto first;
  }
  goto dispatch;

  // The next instruction in sequence after the one of rp: no refill, no
  // backward target.
[[maybe_unused]] in_sequence_after:
  if constexpr (kLoop) {
    ++executed;
    prev_pc = pc;
    prev_rp = rp;
    pc += rp->timing.length;
    // The record after it: the next halfword's or the one after (past the
    // end of its memory, one that never runs).
    rp = reinterpret_cast<Record*>(reinterpret_cast<char*>(rp) + rp->timing.length * (sizeof(Record) / 2));
    BOUNDARY_CHECKS();
    START(rp->timing.cycles);
    goto dispatch;
  }
[[maybe_unused]] in_sequence:
  if constexpr (kLoop) {
    FIND_RECORD();
    START(rp->timing.cycles);
    goto dispatch;
  }

  // One reached by a jump: the refill the instruction before leaves, maybe a
  // backward target.
[[maybe_unused]] by_jump:
  if constexpr (kLoop) {
    FIND_RECORD();
    BACKWARD_TARGET();
    START(rp->timing.cycles + rp->refill_extra + static_cast<std::uint8_t>(prev_rp->fetch_after >> 48));
    goto dispatch;
  }

  // One reached by a near branch (whose refill is 1), its record known.
[[maybe_unused]] by_near_jump:
  if constexpr (kLoop) {
    BOUNDARY_CHECKS();
    BACKWARD_TARGET();
    START(rp->near_cost);
    goto dispatch;
  }

  // The same, backward as the branch's record knows.
[[maybe_unused]] by_near_jump_back:
  if constexpr (kLoop) {
    BOUNDARY_CHECKS();
    AT_BACKWARD_TARGET();
    START(rp->near_cost);
    goto dispatch;
  }

  // The first one, reached as the timing state found says.
[[maybe_unused]] first:
  if constexpr (kLoop) {
    FIND_RECORD();
    BACKWARD_TARGET();
    START(rp->timing.cycles + (pc != fetch_.next_pc ? fetch_.refill + rp->refill_extra : 0));
  }

dispatch:
  {
    Record& rec = *rp;
    // Worked out only by the operations that set flags.
    const auto setflags = [&rec, in_it] { return rec.setflags == kFlags || (rec.setflags == kFlagsOutsideIt && !in_it); };
    // In the loop straight to the operation's label, alone through the switch.
    if constexpr (kLoop) {
#define LABEL(op) &&op_##op,
      static const void* const kOperations[] = {
          VBOARD_THUMB_OPS(LABEL) && op_reads_pc, &&op_branch_always_back, &&op_branch_back,
          // kDpRegisters on, in the order of DpOp (a move is kMovReg)
          &&op_dp_and, &&op_dp_eor, &&op_dp_orr, &&op_dp_orn, &&op_dp_bic, &&op_kDpShiftImm, &&op_dp_mvn,
          &&op_dp_tst, &&op_dp_teq, &&op_dp_add, &&op_dp_adc, &&op_dp_sbc, &&op_dp_sub, &&op_dp_rsb, &&op_dp_cmp,
          &&op_dp_cmn, &&op_dp_shifted_move};
      static_assert(std::size(kOperations) == kDpShiftedMove + 1u, "one entry for each DpOp, then the shifted move");
#undef LABEL
      goto* kOperations[rec.loop_op];
    op_reads_pc:
      r_[15] = pc + 4;
      goto* kOperations[rec.op];
      // kBranchAlways and kBranch to a record at or before their own.
    op_branch_always_back:
      JUMP_NEAR_BACK(rec.imm, rec.jump);
    op_branch_back:
      if (condition_passed(rec.setflags)) {
        JUMP_NEAR_BACK(rec.imm + 4, rec.jump);
      }
      goto in_sequence_after;
      // A data-processing operation on two registers (no shift), outside an
      // IT block: a logical one leaves C and V, an arithmetic one sets them.
#define DP_LOGICAL(expression, writes)                                     \
  {                                                                        \
    const std::uint32_t result = (expression);                             \
    if (rec.setflags != kNoFlags) set_nz(result);                          \
    if (writes) WRITE_REG(rec.rd, result);                                 \
    goto in_sequence_after;                                                \
  }
#define DP_ARITHMETIC(x, y, carry_in, writes)                              \
  {                                                                        \
    std::uint32_t c, v;                                                    \
    const std::uint32_t result = add_with_carry((x), (y), (carry_in), c, v); \
    if (rec.setflags != kNoFlags) set_nzcv(result, c, v);                  \
    if (writes) WRITE_REG(rec.rd, result);                                 \
    goto in_sequence_after;                                                \
  }
    op_dp_and: DP_LOGICAL(r_[rec.rn] & r_[rec.rm], true)
    op_dp_eor: DP_LOGICAL(r_[rec.rn] ^ r_[rec.rm], true)
    op_dp_orr: DP_LOGICAL(r_[rec.rn] | r_[rec.rm], true)
    op_dp_orn: DP_LOGICAL(r_[rec.rn] | ~r_[rec.rm], true)
    op_dp_bic: DP_LOGICAL(r_[rec.rn] & ~r_[rec.rm], true)
    op_dp_mvn: DP_LOGICAL(~r_[rec.rm], true)
    op_dp_tst: DP_LOGICAL(r_[rec.rn] & r_[rec.rm], false)
    op_dp_teq: DP_LOGICAL(r_[rec.rn] ^ r_[rec.rm], false)
    op_dp_add: DP_ARITHMETIC(r_[rec.rn], r_[rec.rm], 0, true)
    op_dp_adc: DP_ARITHMETIC(r_[rec.rn], r_[rec.rm], c_, true)
    op_dp_sbc: DP_ARITHMETIC(r_[rec.rn], ~r_[rec.rm], c_, true)
    op_dp_sub: DP_ARITHMETIC(r_[rec.rn], ~r_[rec.rm], 1, true)
    op_dp_rsb: DP_ARITHMETIC(~r_[rec.rn], r_[rec.rm], 1, true)
    op_dp_cmp: DP_ARITHMETIC(r_[rec.rn], ~r_[rec.rm], 1, false)
    op_dp_cmn: DP_ARITHMETIC(r_[rec.rn], r_[rec.rm], 0, false)
    op_dp_shifted_move: {
      std::uint32_t carry = c_;
      const std::uint32_t result = shift_c(r_[rec.rm], rec.shift_type, rec.shift_amount, carry);
      if (rec.setflags != kNoFlags) set_nzcv(result, carry, v_);
      WRITE_REG(rec.rd, result);
      goto in_sequence_after;
    }
#undef DP_LOGICAL
#undef DP_ARITHMETIC
    }
    switch (rec.op) {
      OP(kAddImm)
      OP(kSubImm)
      OP(kCmpImm) {
        std::uint32_t c, v;
        const std::uint32_t result = rec.op == kAddImm ? add_with_carry(r_[rec.rn], rec.imm, 0, c, v)
                                                       : add_with_carry(r_[rec.rn], ~rec.imm, 1, c, v);
        if (setflags()) {
          set_nzcv(result, c, v);
        }
        if (rec.op != kCmpImm) WRITE_REG(rec.rd, result);
        NEXT;
      }
      OP(kMovImm)
        if (setflags()) {
          set_nz(rec.imm);
          if (rec.shift_type != 0) c_ = rec.shift_type - 1u;
        }
        WRITE_REG(rec.rd, rec.imm);
        NEXT;
      OP(kMovReg) {
        const std::uint32_t result = r_[rec.rm];
        if (setflags()) {
          set_nz(result);
        }
        WRITE_REG(rec.rd, result);
        NEXT;
      }
      OP(kDpImm)
      OP(kDpShiftImm)
      OP(kDpShiftReg) {
        std::uint32_t carry = c_, op2;
        if (rec.op == kDpImm) {
          op2 = rec.imm;
          if (rec.shift_type != 0) carry = rec.shift_type - 1;
        } else if (rec.op == kDpShiftImm) {
          op2 = shift_c(r_[rec.rm], rec.shift_type, rec.shift_amount, carry);
        } else {
          op2 = shift_c(r_[rec.rm], rec.shift_type, r_[rec.rn] & 0xFF, carry);
        }
        const std::uint32_t x = r_[rec.rn];
        std::uint32_t result, c = carry, v = v_;
        bool write = true;
        switch (rec.ra) {
          case And: result = x & op2; break;
          case Eor: result = x ^ op2; break;
          case Orr: result = x | op2; break;
          case Orn: result = x | ~op2; break;
          case Bic: result = x & ~op2; break;
          case Mov: result = op2; break;
          case Mvn: result = ~op2; break;
          case Tst: result = x & op2; write = false; break;
          case Teq: result = x ^ op2; write = false; break;
          case Add: result = add_with_carry(x, op2, 0, c, v); break;
          case Adc: result = add_with_carry(x, op2, c_, c, v); break;
          case Sbc: result = add_with_carry(x, ~op2, c_, c, v); break;
          case Sub: result = add_with_carry(x, ~op2, 1, c, v); break;
          case Rsb: result = add_with_carry(~x, op2, 1, c, v); break;
          case Cmp: result = add_with_carry(x, ~op2, 1, c, v); write = false; break;
          default: result = add_with_carry(x, op2, 0, c, v); write = false; break;  // Cmn
        }
        if (setflags()) {
          set_nzcv(result, c, v);
        }
        if (write) WRITE_REG(rec.rd, result);
        NEXT;
      }
      OP(kAdr)
        WRITE_REG(rec.rd, ((pc + 4) & ~3u) + rec.imm);
        NEXT;
      OP(kMovt)
        r_[rec.rd] = (r_[rec.rd] & 0xFFFF) | (rec.imm << 16);
        NEXT;
      OP(kSsat)
      OP(kUsat) {
        std::uint32_t ignored = c_;
        const std::uint32_t operand = shift_c(r_[rec.rn], rec.shift_type, rec.shift_amount, ignored);
        bool saturated;
        r_[rec.rd] = rec.op == kSsat ? saturate_signed(static_cast<std::int32_t>(operand), rec.imm, saturated)
                                     : saturate_unsigned(static_cast<std::int32_t>(operand), rec.imm, saturated);
        if (saturated) q_ = 1;
        NEXT;
      }
      OP(kSbfx)
      OP(kUbfx) {
        const std::uint32_t field = r_[rec.rn] >> rec.shift_amount;
        const unsigned width = rec.imm;
        if (rec.op == kSbfx) {
          r_[rec.rd] = sign_extend(field, width);
        } else {
          r_[rec.rd] = width >= 32 ? field : field & ((1u << width) - 1);
        }
        NEXT;
      }
      OP(kBfi) {
        const unsigned lsb = rec.shift_amount, width = rec.imm - lsb + 1;
        const std::uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << lsb;
        const std::uint32_t source = rec.rn == 15 ? 0 : r_[rec.rn] << lsb;
        r_[rec.rd] = (r_[rec.rd] & ~mask) | (source & mask);
        NEXT;
      }
      OP(kExtend) {
        const std::uint32_t v = ror32(r_[rec.rm], rec.shift_amount);
        switch (rec.setflags) {
          case 0: r_[rec.rd] = sign_extend(v & 0xFF, 8); break;
          case 1: r_[rec.rd] = sign_extend(v & 0xFFFF, 16); break;
          case 2: r_[rec.rd] = v & 0xFF; break;
          default: r_[rec.rd] = v & 0xFFFF; break;
        }
        NEXT;
      }
      OP(kClz)
        r_[rec.rd] = static_cast<std::uint32_t>(std::countl_zero(r_[rec.rm]));
        NEXT;
      OP(kRbit) {
        std::uint32_t v = r_[rec.rm], out = 0;
        for (int i = 0; i < 32; ++i, v >>= 1) out = (out << 1) | (v & 1);
        r_[rec.rd] = out;
        NEXT;
      }
      OP(kRev)
        r_[rec.rd] = __builtin_bswap32(r_[rec.rm]);
        NEXT;
      OP(kRev16) {
        const std::uint32_t v = r_[rec.rm];
        r_[rec.rd] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
        NEXT;
      }
      OP(kRevsh) {
        const std::uint32_t v = r_[rec.rm];
        r_[rec.rd] = sign_extend(((v & 0xFF) << 8) | ((v >> 8) & 0xFF), 16);
        NEXT;
      }
      OP(kMul) {
        const std::uint32_t result = r_[rec.rn] * r_[rec.rm];
        r_[rec.rd] = result;
        if (setflags()) {
          set_nz(result);
        }
        NEXT;
      }
      OP(kMla)
        r_[rec.rd] = r_[rec.ra] + r_[rec.rn] * r_[rec.rm];
        NEXT;
      OP(kMls)
        r_[rec.rd] = r_[rec.ra] - r_[rec.rn] * r_[rec.rm];
        NEXT;
      OP(kLongMul) {
        std::uint64_t result;
        const bool is_signed = rec.setflags & 1;
        if (is_signed) {
          result = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(r_[rec.rn])} *
                                              static_cast<std::int32_t>(r_[rec.rm]));
        } else {
          result = std::uint64_t{r_[rec.rn]} * r_[rec.rm];
        }
        if (rec.setflags & 2) result += (std::uint64_t{r_[rec.ra]} << 32) | r_[rec.rd];
        r_[rec.rd] = static_cast<std::uint32_t>(result);
        r_[rec.ra] = static_cast<std::uint32_t>(result >> 32);
        NEXT;
      }
      OP(kDiv) {
        OPERAND_COST();
        const std::uint32_t dividend = r_[rec.rn], divisor = r_[rec.rm];
        if (divisor == 0) {
          if (divide_trap_) TRAP(Scb::kDivbyzero);
          r_[rec.rd] = 0;
        } else if (rec.setflags) {
          const auto a = static_cast<std::int32_t>(dividend), b = static_cast<std::int32_t>(divisor);
          r_[rec.rd] = (a == INT32_MIN && b == -1) ? dividend : static_cast<std::uint32_t>(a / b);
        } else {
          r_[rec.rd] = dividend / divisor;
        }
        NEXT;
      }
      OP(kLoad)
      OP(kStore) {
        SEQUENTIAL_NEXT();
        OPERAND_COST();
        ACCESS_START();
        const unsigned size = rec.setflags & 7;
        const std::uint32_t base = r_[rec.rn];
        std::uint32_t address, writeback = 0;
        bool wb = false;
        switch (rec.shift_type) {
          case Offset: address = base + rec.imm; break;
          case PreIndex: address = writeback = base + rec.imm; wb = true; break;
          case PostIndex: address = base; writeback = base + rec.imm; wb = true; break;
          case RegisterOffset: address = base + (r_[rec.rm] << rec.shift_amount); break;
          default: address = ((pc + 4) & ~3u) + rec.imm; break;  // Literal
        }
        if (size > 1 && (address & (size - 1)) && unaligned_trap_) TRAP(Scb::kUnaligned);
        if (rec.op == kLoad) {
          std::uint32_t value;
          if (!load(address, size, value)) ACCESS_FAULT();
          if (rec.setflags & kSigned) value = sign_extend(value, 8 * size);
          if (wb) write_reg(next, rec.rn, writeback);
          if (rec.rd == 15) {
            bx_write(next, value, outcome);
          } else {
            write_reg(next, rec.rd, value);
          }
        } else {
          if (!store(address, size, r_[rec.rd])) ACCESS_FAULT();
          if (wb) write_reg(next, rec.rn, writeback);
        }
        break;
      }
      // The common shapes of the two above, with less to look at. Flash and
      // RAM cannot raise a bus error: those go straight on.
      OP(kLoadImm)
      OP(kLoadLiteral) {
        OPERAND_COST();
        const unsigned size = rec.setflags & 7;
        const std::uint32_t address = (rec.op == kLoadImm ? r_[rec.rn] : (pc + 4) & ~3u) + rec.imm;
        if (unaligned_trap_ && size > 1 && (address & (size - 1))) TRAP(Scb::kUnaligned);
        if (const std::uint8_t* p = readable(address, size)) [[likely]] {
          r_[rec.rd] = read_host(p, size);
          NEXT;
        }
        SEQUENTIAL_NEXT();
        ACCESS_TIME();  // only a bus access needs the time
        std::uint32_t value;
        if (!load_elsewhere(address, size, value)) ACCESS_FAULT();
        r_[rec.rd] = value;
        break;
      }
      OP(kStoreImm) {
        OPERAND_COST();
        if constexpr (kLoop) hooks.before_store(rec.timing);
        const unsigned size = rec.setflags & 7;
        const std::uint32_t address = r_[rec.rn] + rec.imm;
        if (unaligned_trap_ && size > 1 && (address & (size - 1))) TRAP(Scb::kUnaligned);
        if (std::uint8_t* p = writable(address, size)) [[likely]] {
          write_host(p, address, size, r_[rec.rd]);
          NEXT;
        }
        SEQUENTIAL_NEXT();
        ACCESS_TIME();  // only a bus access needs the time
        if (!store_elsewhere(address, size, r_[rec.rd])) ACCESS_FAULT();
        break;
      }
      OP(kLoadDual)
      OP(kStoreDual) {
        SEQUENTIAL_NEXT();
        ACCESS_START();
        const std::uint32_t base = rec.shift_type == Literal ? (pc + 4) & ~3u : r_[rec.rn];
        const std::uint32_t address = rec.shift_type == PostIndex ? base : base + rec.imm;
        if (address & 3) TRAP(Scb::kUnaligned);
        if (rec.op == kLoadDual) {
          std::uint32_t a, b;
          if (!load(address, 4, a) || !load(address + 4, 4, b)) ACCESS_FAULT();
          if (rec.shift_type == PreIndex || rec.shift_type == PostIndex) write_reg(next, rec.rn, base + rec.imm);
          write_reg(next, rec.rd, a);
          write_reg(next, rec.ra, b);
        } else {
          if (!store(address, 4, r_[rec.rd]) || !store(address + 4, 4, r_[rec.ra])) ACCESS_FAULT();
          if (rec.shift_type == PreIndex || rec.shift_type == PostIndex) write_reg(next, rec.rn, base + rec.imm);
        }
        break;
      }
      OP(kLoadExclusive)
      OP(kStoreExclusive) {
        SEQUENTIAL_NEXT();
        ACCESS_START();
        const unsigned size = rec.setflags & 7;
        const std::uint32_t address = r_[rec.rn] + rec.imm;
        if (address & (size - 1)) TRAP(Scb::kUnaligned);
        if (rec.op == kLoadExclusive) {
          std::uint32_t value;
          if (!load(address, size, value)) ACCESS_FAULT();
          write_reg(next, rec.rd, value);
          exclusive_ = true;
        } else if (exclusive_) {
          if (!store(address, size, r_[rec.rd])) ACCESS_FAULT();
          exclusive_ = false;
          r_[rec.ra] = 0;
        } else {
          r_[rec.ra] = 1;
        }
        break;
      }
      OP(kLoadMultiple)
      OP(kStoreMultiple) {
        SEQUENTIAL_NEXT();
        ACCESS_START();
        const std::uint32_t list = rec.imm;
        const auto count = static_cast<std::uint32_t>(std::popcount(list));
        const std::uint32_t base = r_[rec.rn];
        const std::uint32_t start = rec.shift_type ? base - 4 * count : base;
        const std::uint32_t after = rec.shift_type ? base - 4 * count : base + 4 * count;
        if (start & 3) TRAP(Scb::kUnaligned);
        // All in RAM and unobserved: straight between the registers and
        // RAM. Otherwise word by word, as far as it goes before a fault.
        std::uint8_t* block = writable(start, 4 * count);
        if (rec.op == kLoadMultiple) {
          // Every word is loaded before a register is written.
          std::uint32_t words[16];
          const std::uint8_t* from = block;
          if (from == nullptr) {
            for (std::uint32_t n = 0; n < count; ++n)
              if (!load(start + 4 * n, 4, words[n])) ACCESS_FAULT();
            from = reinterpret_cast<const std::uint8_t*>(words);
          }
          if (rec.setflags) write_reg(next, rec.rn, after);
          for (std::uint32_t bits = list; bits != 0; bits &= bits - 1, from += 4) {
            const auto i = static_cast<unsigned>(std::countr_zero(bits));
            std::uint32_t value;
            std::memcpy(&value, from, 4);
            if (i == 15) {
              bx_write(next, value, outcome);
            } else {
              write_reg(next, i, value);
            }
          }
        } else if (block != nullptr) {
          for (std::uint32_t bits = list; bits != 0; bits &= bits - 1, block += 4)
            std::memcpy(block, &r_[std::countr_zero(bits)], 4);
          if (ram_code_) [[unlikely]] drop_records(start, 4 * count);
          if (rec.setflags) write_reg(next, rec.rn, after);
        } else {
          std::uint32_t address = start;
          for (std::uint32_t bits = list; bits != 0; bits &= bits - 1, address += 4)
            if (!store(address, 4, r_[std::countr_zero(bits)])) ACCESS_FAULT();
          if (rec.setflags) write_reg(next, rec.rn, after);
        }
        break;
      }
      OP(kTableBranch) {
        SEQUENTIAL_NEXT();
        ACCESS_START();
        std::uint32_t value;
        const bool halfwords = rec.setflags;
        const std::uint32_t address = r_[rec.rn] + (halfwords ? r_[rec.rm] << 1 : r_[rec.rm]);
        if (halfwords && (address & 1) && unaligned_trap_) TRAP(Scb::kUnaligned);
        if (!load(address, halfwords ? 2 : 1, value)) ACCESS_FAULT();
        next = pc + 4 + 2 * value;
        break;
      }
      OP(kBranch)
        if (in_it || condition_passed(rec.setflags)) {  // condition 14 passes
          if (rec.jump != kFar) {
            JUMP_NEAR(rec.imm + 4, rec.jump);
          }
          next = pc + 4 + rec.imm;
          JUMP_FAR;
        }
        NEXT;
      OP(kBranchAlways)
        JUMP_NEAR(rec.imm, rec.jump);
      OP(kBranchLink)
        r_[14] = (pc + rec.timing.length) | 1u;
        if (rec.jump != kFar) {
          JUMP_NEAR(rec.imm + 4, rec.jump);
        }
        next = pc + 4 + rec.imm;
        JUMP_FAR;
      OP(kBranchExchange)
        SEQUENTIAL_NEXT();
        bx_write(next, r_[rec.rm], outcome);
        break;
      OP(kBranchLinkExchange) {
        SEQUENTIAL_NEXT();
        const std::uint32_t target = r_[rec.rm];
        r_[14] = next | 1u;
        thumb_ = (target & 1) != 0;
        next = target & ~1u;
        break;
      }
      OP(kCompareBranch)
        if ((r_[rec.rn] == 0) != (rec.setflags != 0)) {
          if (rec.jump != kFar) {
            JUMP_NEAR(rec.imm + 4, rec.jump);
          }
          next = pc + 4 + rec.imm;
          JUMP_FAR;
        }
        NEXT;
      OP(kMsr) {
        const std::uint32_t value = r_[rec.rn];
        const unsigned sysm = rec.imm;
        if (sysm < 8) {
          if (rec.setflags & 2) {
            n_ = value >> 31;
            z_ = (value >> 30) & 1;
            c_ = (value >> 29) & 1;
            v_ = (value >> 28) & 1;
            q_ = (value >> 27) & 1;
          }
        } else if (privileged()) {
          switch (sysm) {
            case 8: (process_stack() ? msp_ : r_[13]) = value & ~3u; break;
            case 9: (process_stack() ? r_[13] : psp_) = value & ~3u; break;
            case 16: primask_ = value & 1; break;
            case 17: basepri_ = value & 0xF0; break;
            case 18:
              if ((value & 0xF0) != 0 && ((value & 0xF0) < basepri_ || basepri_ == 0)) basepri_ = value & 0xF0;
              break;
            case 19:
              if (!(value & 1) || (exception_ != exc::Nmi && exception_ != exc::HardFault)) faultmask_ = value & 1;
              break;
            case 20:
              save_stack();
              control_ = (control_ & ~1u) | (value & 1);
              if (!handler_mode()) control_ = (control_ & ~2u) | (value & 2);
              select_stack();
              break;
            default: break;
          }
        }
        NEXT;
      }
      OP(kMrs) {
        const unsigned sysm = rec.imm;
        std::uint32_t value = 0;
        if (sysm < 8) {
          if (sysm & 1) value |= exception_;
          if (!(sysm & 4)) value |= (n_ << 31) | (z_ << 30) | (c_ << 29) | (v_ << 28) | (q_ << 27);
        } else if (sysm == 20) {
          value = control_;
        } else if (privileged()) {
          switch (sysm) {
            case 8: value = process_stack() ? msp_ : r_[13]; break;
            case 9: value = process_stack() ? r_[13] : psp_; break;
            case 16: value = primask_; break;
            case 17:
            case 18: value = basepri_; break;
            case 19: value = faultmask_; break;
            default: break;
          }
        }
        WRITE_REG(rec.rd, value);
        NEXT;
      }
      OP(kCps)
        if (privileged()) {
          const bool disable = rec.setflags;
          if (rec.imm & 2) primask_ = disable;
          if (rec.imm & 1) {
            if (!disable) {
              faultmask_ = 0;
            } else if (exception_ != exc::Nmi && exception_ != exc::HardFault) {
              faultmask_ = 1;
            }
          }
        }
        NEXT;
      OP(kNop)
        NEXT;
      OP(kWfi)
        SEQUENTIAL_NEXT();
        outcome = Outcome::Wfi;
        break;
      OP(kWfe)
        SEQUENTIAL_NEXT();
        outcome = Outcome::Wfe;
        break;
      OP(kSev)
        SEQUENTIAL_NEXT();
        outcome = Outcome::Sev;
        break;
      OP(kClrex)
        exclusive_ = false;
        NEXT;
      OP(kSvc)
        SEQUENTIAL_NEXT();
        outcome = Outcome::Svc;
        result_.address = rec.imm;
        break;
      OP(kBkpt)
        SEQUENTIAL_NEXT();
        r_[15] = pc;
        result_.outcome = Outcome::Bkpt;
        result_.address = rec.imm;
        outcome = Outcome::Bkpt;
        break;
      OP(kNoCoprocessor)
        FAULT(exc::UsageFault, Scb::kNocp);
      OP(kUndefined)
      OP(kNotDecoded)  // neither comes here: records are decoded before they run, execute() runs it
      OP(kIt)
        FAULT(exc::UsageFault, Scb::kUndefinstr);
      default:  // every record holds one of the operations: no range check before the jump
        __builtin_unreachable();
    }
  }
  // The operations that end with break.
  if constexpr (!kLoop) {
    next_io = next;
    return {false, outcome, pc};
  } else {
    stop = hooks.stop();  // a bus access may have brought an event forward
    if (outcome != Outcome::Completed) [[unlikely]] {
      GIVE_BACK(rp, pc, pc);
      hooks.instructions() += 1;
      if (outcome != Outcome::Bkpt) r_[15] = next;
      result_.outcome = outcome;
      if (outcome == Outcome::ExceptionReturn && hooks.exception_return(result_.address)) goto start;
      return {false, outcome, pc};
    }
    // One test for both rare ends: a register access no device answered,
    // an interworking branch to an even address.
    if (bus_error_ | !thumb_) [[unlikely]] {
      r_[15] = next;
      ++executed;
      GIVE_BACK(rp, pc, pc);
      if (bus_error_) return {false, completed_with_bus_error(), pc};
      return {false, Outcome::Completed, pc};
    }
  }
  // The end of an instruction that may have written PC: on at `next`.
[[maybe_unused]] pc_written:
  if constexpr (kLoop) {
    ++executed;
    prev_pc = pc;
    prev_rp = rp;
    const bool in_sequence = next == pc + rp->timing.length;
    pc = next;
    if (in_sequence) goto in_sequence;
    goto by_jump;
  }
  // The slice's stop, before the instruction at pc: an exception the board
  // enters there runs on in the loop.
[[maybe_unused]] stop_reached:
  if constexpr (kLoop) {
    GIVE_BACK(prev_rp, prev_pc, prev_pc);
    r_[15] = pc;
    if (hooks.stop_reached(pc)) goto start;
    return {true, Outcome::Completed, pc};
  }
  // An IT block: the board runs it as it runs one instruction at a time
  // (or leaves it to its own loop: false), then the loop starts again after
  // it.
[[maybe_unused]] it_block:
  if constexpr (kLoop) {
    GIVE_BACK(prev_rp, prev_pc, prev_pc);
    r_[15] = pc;
    if (hooks.it_block()) goto start;
    return {true, Outcome::Completed, r_[15]};
  }
[[maybe_unused]] leave:
  GIVE_BACK(prev_rp, prev_pc, prev_pc);
  r_[15] = pc;
  return {true, Outcome::Completed, pc};
#undef TRAP
#undef GIVE_BACK
#undef FAULT_END
#undef FAULT
#undef ACCESS_FAULT
#undef NEXT
#undef OP
#undef FIND_RECORD
#undef BOUNDARY_CHECKS
#undef JUMP_NEAR
#undef JUMP_FAR
#undef JUMP_NEAR_BACK
#undef AT_BACKWARD_TARGET
#undef WRITE_REG
#undef SEQUENTIAL_NEXT
#undef BACKWARD_TARGET
#undef START
#undef OPERAND_COST
#undef ACCESS_START
#undef ACCESS_TIME
}

}  // namespace vboard
