#include "cpu/thumb_core.h"

#include <algorithm>

#include "core_peripherals/nvic.h"
#include "core_peripherals/scb.h"
#include "cpu/flash_timing.h"
#include "cpu/thumb.h"
#include "cpu/thumb_execute.h"
#include "cpu/thumb_ops.h"

namespace vboard {

using namespace memory_map;
using namespace thumb_ops;

ThumbCore::ThumbCore(Bus& bus)
    : bus_(bus), flash_(kFlashSize + kSlack), ram_(kRamSize + kSlack), records_(kRecords) {}

// ---- State ------------------------------------------------------------------

void ThumbCore::set_xpsr(std::uint32_t value) {
  set_flags_and_it(value);
  const auto exception = static_cast<std::uint16_t>(value & 0x1FF);
  if (exception != exception_) {
    save_stack();
    exception_ = exception;
    select_stack();
  }
}

ThumbState ThumbCore::state() const {
  ThumbState s;
  std::copy(std::begin(r_), std::end(r_), s.r);
  s.xpsr = xpsr();
  s.primask = primask_;
  s.faultmask = faultmask_;
  s.basepri = basepri_;
  s.control = control_;
  // The stack in use is read from r_[13], because its banked copy dates from the last switch.
  s.msp = process_stack() ? msp_ : r_[13];
  s.psp = process_stack() ? r_[13] : psp_;
  return s;
}

void ThumbCore::set_state(const ThumbState& s) {
  std::copy(std::begin(s.r), std::end(s.r), r_);
  primask_ = s.primask & 1;
  faultmask_ = s.faultmask & 1;
  basepri_ = s.basepri & 0xF0;
  control_ = s.control & 3;
  // Set ahead of set_xpsr(), which then sees no change of exception and leaves the stack banks
  // alone.
  exception_ = static_cast<std::uint16_t>(s.xpsr & 0x1FF);
  set_xpsr(s.xpsr);
  // Where the state disagrees with itself, r[13] wins over msp or psp for the stack in use: it is
  // written over the bank just below.
  msp_ = s.msp;
  psp_ = s.psp;
  (process_stack() ? psp_ : msp_) = s.r[13];
  select_stack();
  r_[15] &= ~1u;
  exclusive_ = false;
  // Last, since it takes next_pc_ from the PC aligned above.
  restart_fetch();
}

std::uint32_t ThumbCore::reg(Reg r) const {
  const int i = static_cast<int>(r);
  // Relies on the order of Reg, in which Sp, Lr and Pc are 13, 14 and 15, as in r_.
  if (i <= 15) return r_[i];
  switch (r) {
    case Reg::Xpsr:
      return xpsr();
    case Reg::Primask:
      return primask_;
    case Reg::Basepri:
      return basepri_;
    case Reg::Faultmask:
      return faultmask_;
    case Reg::Control:
      return control_;
    case Reg::Msp:
      return process_stack() ? msp_ : r_[13];
    case Reg::Psp:
      return process_stack() ? r_[13] : psp_;
    default:
      return 0;
  }
}

void ThumbCore::set_reg(Reg r, std::uint32_t value) {
  const int i = static_cast<int>(r);
  if (i <= 15) {
    r_[i] = i == 15 ? value & ~1u : value;
    return;
  }
  switch (r) {
    case Reg::Xpsr:
      set_xpsr(value);
      return;
    case Reg::Primask:
      primask_ = value & 1;
      return;
    case Reg::Basepri:
      // Only the upper four bits of a priority exist: 0x5F is kept as 0x50.
      basepri_ = value & 0xF0;
      return;
    case Reg::Faultmask:
      faultmask_ = value & 1;
      return;
    case Reg::Control:
      // Changing bit 1 in thread mode swaps the stack, so the live SP is put away first and the
      // other one loaded afterwards.
      save_stack();
      control_ = value & 3;
      select_stack();
      return;
    case Reg::Msp:
      (process_stack() ? msp_ : r_[13]) = value;
      return;
    case Reg::Psp:
      (process_stack() ? r_[13] : psp_) = value;
      return;
    default:
      return;
  }
}

// ---- Memory -----------------------------------------------------------------

const std::uint8_t* ThumbCore::host(std::uint32_t address, std::size_t length) const {
  // The whole access must fit: four bytes at 0x20004FFE would end at offset 0x5002, past the
  // 0x5000 bytes of RAM, and get no pointer at all.
  auto in = [&](std::uint32_t base, std::size_t size) { return address >= base && address - base + length <= size; };
  if (in(kFlashBase, kFlashSize)) return flash_.data() + (address - kFlashBase);
  // The boot alias reads the same bytes as flash at its own address.
  if (in(0, kFlashSize)) return flash_.data() + address;
  if (in(kRamBase, kRamSize)) return ram_.data() + (address - kRamBase);
  return nullptr;
}

std::uint8_t* ThumbCore::host(std::uint32_t address, std::size_t length) {
  return const_cast<std::uint8_t*>(static_cast<const ThumbCore*>(this)->host(address, length));
}

bool ThumbCore::store_frame_by_words(std::uint32_t address, const std::uint32_t* words) {
  for (int i = 0; i < 8; ++i, address += 4) {
    if (address < kRamBase || address - kRamBase + 4 > kRamSize) return false;
    std::memcpy(ram_.data() + (address - kRamBase), &words[i], 4);
    drop_records(address, 4);
  }
  return true;
}

std::uint16_t ThumbCore::fetch16_elsewhere(std::uint32_t address) const {
  const std::uint8_t* p = host(address, 2);
  // Code is little-endian, low byte first; a halfword that lies outside flash and RAM reads as 0.
  return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
}

void ThumbCore::clear_memory() {
  std::fill(flash_.begin(), flash_.end(), 0);
  std::fill(ram_.begin(), ram_.end(), 0);
  // The records go with the memory they were decoded from, or the old instructions would still
  // run. With none left for RAM, ram_code_ can be cleared too.
  std::fill(records_.begin(), records_.end(), Record{});
  ram_code_ = false;
}

void ThumbCore::code_changed(std::uint32_t address, std::size_t length) {
  for (std::size_t i = 0; i < length + 2; i += 2) {
    const std::uint32_t a = address - 2 + static_cast<std::uint32_t>(i);
    if (Record* rec = slot(a)) rec->drop();
  }
}

// A store to RAM: the records of instructions it overlaps (one starting a
// halfword before it included) are decoded again when next run.
void ThumbCore::drop_records(std::uint32_t address, unsigned size) {
  if (!ram_code_) return;
  const std::uint32_t first = (address - kRamBase) >> 1;
  const std::uint32_t last = (address - kRamBase + size - 1) >> 1;
  for (std::uint32_t i = first == 0 ? 0 : first - 1; i <= last && i < kRamSize / 2; ++i)
    records_[kRamRecords + i].drop();
}

void ThumbCore::set_breakpoint(std::uint32_t address, bool on) {
  address &= ~1u;
  const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), address);
  if (on && it == breakpoints_.end()) breakpoints_.push_back(address);
  if (!on && it != breakpoints_.end()) breakpoints_.erase(it);
  // Flash and its alias share a record: it is marked afresh when decoded.
  if (Record* rec = slot(address)) rec->drop();
}

bool ThumbCore::breakpoint_marked(std::uint32_t pc) {
  Record* rec = slot(pc);
  if (rec == nullptr) return false;
  // Marks are filled in by decoding, so those of an undecoded record mean nothing yet.
  if (rec->op == kNotDecoded) decode_at(*rec, pc);
  return (rec->marks & kBreakpointMark) != 0;
}

// ---- Data access --------------------------------------------------------------

// The bus takes aligned transfers only, as the M3's does: an unaligned
// access goes out as the aligned pieces it spans (byte, halfword, byte, or
// two halfwords, or two bytes), lowest address first. The size of the piece
// at `address` with `left` bytes to go:
static unsigned bus_piece(std::uint32_t address, unsigned left) {
  if (left >= 4 && (address & 3) == 0) return 4;
  if (left >= 2 && (address & 1) == 0) return 2;
  return 1;
}

// A load that load() leaves: any address, with the observer told. A
// register access that no device answers reads as 0 and is reported after
// the instruction.
bool ThumbCore::load_elsewhere(std::uint32_t address, unsigned size, std::uint32_t& value) {
  if (const std::uint8_t* p = host(address, size)) {
    value = 0;
    std::memcpy(&value, p, size);
  } else if (on_bus(address)) {
    value = 0;
    for (unsigned done = 0; done < size;) {
      const unsigned piece = bus_piece(address + done, size - done);
      std::uint32_t part = 0;
      if (!bus_.read(address + done, piece, part)) {
        part = 0;
        if (!bus_error_) {
          bus_error_ = true;
          bus_error_address_ = address;
        }
      }
      value |= (piece == 4 ? part : part & ((1u << (8 * piece)) - 1)) << (8 * done);
      done += piece;
    }
  } else {
    set_fault(exc::BusFault, Scb::kPreciserr, address);
    return false;
  }
  if (observer_) observer_->loaded(address, size, value);
  return true;
}

bool ThumbCore::store_elsewhere(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (address - kRamBase <= kRamSize - size) {
    if (observer_) observer_->stored(address, size, value);
    std::memcpy(ram_.data() + (address - kRamBase), &value, size);
    drop_records(address, size);
    return true;
  }
  if (on_bus(address)) {
    if (observer_) observer_->stored(address, size, value);
    for (unsigned done = 0; done < size;) {
      const unsigned piece = bus_piece(address + done, size - done);
      const std::uint32_t part = piece == 4 ? value : (value >> (8 * done)) & ((1u << (8 * piece)) - 1);
      if (!bus_.write(address + done, part, piece) && !bus_error_) {
        bus_error_ = true;
        bus_error_address_ = address;
      }
      done += piece;
    }
    return true;
  }
  set_fault(exc::BusFault, Scb::kPreciserr, address);
  fault_.write = true;
  return false;
}

void ThumbCore::set_fault(int exception, std::uint32_t cfsr_bit, std::uint32_t address) {
  fault_ = StepResult{};
  fault_.outcome = Outcome::Fault;
  fault_.exception = static_cast<std::uint8_t>(exception);
  fault_.cfsr_bit = cfsr_bit;
  fault_.address = address;
}

// ---- Timing ----------------------------------------------------------------------

std::int64_t ThumbCore::cost_change(std::uint32_t pc, std::uint64_t from, std::uint64_t to) {
  Record* rec = record(pc);
  if (rec == nullptr) return 0;
  const FetchState now = fetch_;
  auto cost_reached_with = [&](std::uint64_t timing) {
    fetch_.next_pc = static_cast<std::uint32_t>(timing);
    fetch_.line = static_cast<std::uint16_t>(timing >> 32);
    fetch_.loaded = static_cast<std::uint8_t>(timing >> 48);
    fetch_.refill = static_cast<std::uint8_t>(timing >> 56);
    return static_cast<std::int64_t>(cost(pc, *rec));
  };
  const std::int64_t change = cost_reached_with(to) - cost_reached_with(from);
  fetch_ = now;
  return change;
}

// The flash lines (8 bytes each) of the first and last byte of [pc, pc +
// length), in either alias; false outside flash or without flash timing.
bool ThumbCore::flash_lines(std::uint32_t pc, unsigned length, std::uint32_t& first, std::uint32_t& last) const {
  const std::uint32_t offset = pc - kFlashBase < kFlashSize ? pc - kFlashBase : pc;
  if (offset >= kFlashSize || flash_timing_ == nullptr) return false;
  first = offset >> 3;
  last = (offset + length - 1) >> 3;
  return true;
}

// Wait states of fetching [pc, pc + length) from flash, from the line the
// last fetch was from; fetch_cost() calls it only for an instruction across
// two lines or outside flash (it works out a one-line instruction itself).
std::uint32_t ThumbCore::fetch_wait_states(std::uint32_t pc, unsigned length) {
  std::uint32_t first, last;
  if (!flash_lines(pc, length, first, last)) {
    fetch_.line = kNoLine;
    return 0;
  }
  const unsigned ws = flash_timing_->wait_states();
  const bool prefetch = flash_timing_->prefetch_buffer();
  std::uint32_t cycles = 0;
  if (first != fetch_.line && !(prefetch && first == static_cast<std::uint16_t>(fetch_.line + 1))) cycles += ws;
  if (!prefetch) cycles += ws;  // the second line
  fetch_.line = static_cast<std::uint16_t>(last);
  return cycles;
}

// The instructions of an IT block from `pc`, at their encoded costs.
std::uint64_t ThumbCore::it_block_cost(std::uint32_t pc, unsigned size) {
  std::uint64_t cycles = 0;
  bool immediate_branch = false;
  for (unsigned i = 0; i < size; ++i) {
    Record* rec = slot(pc);
    if (rec == nullptr) break;
    if (rec->op == kNotDecoded) decode_at(*rec, pc);
    cycles += rec->timing.cycles;
    immediate_branch = rec->timing.immediate_branch;
    pc += rec->timing.length;
  }
  fetch_.next_pc = pc;
  fetch_.refill = immediate_branch ? 1 : 2;
  fetch_.loaded = kNoLoad;
  return cycles;
}

// The cold ends of execute(): a trap before the instruction runs, a fault
// while it ran.
Outcome ThumbCore::trapped(std::uint32_t cfsr_bit, std::uint32_t pc, TimingBefore before) {
  fetch_ = std::bit_cast<FetchState>(before.fetch);
  if (cycle_counter_) *cycle_counter_ -= before.cycles;
  r_[15] = pc;
  StepResult& t = result_;
  t = StepResult{};
  t.outcome = Outcome::Fault;
  t.exception = exc::UsageFault;
  t.cfsr_bit = cfsr_bit;
  return t.outcome;
}

// The instruction ran to its end, but a register access in it hit no device.
Outcome ThumbCore::completed_with_bus_error() {
  StepResult& res = result_;
  res.outcome = Outcome::Fault;
  res.completed = true;
  res.exception = exc::BusFault;
  res.cfsr_bit = Scb::kPreciserr;
  res.address = bus_error_address_;
  return res.outcome;
}

Outcome ThumbCore::faulted(int exception, std::uint32_t cfsr_bit, std::uint32_t address, std::uint32_t pc,
                           bool write) {
  // The PC goes back to the faulting instruction. Unlike trapped(), this keeps the cycles and
  // instructions already counted in result_.
  r_[15] = pc;
  StepResult& f = result_;
  const std::uint32_t cycles = f.cycles, instructions = f.instructions;
  f.outcome = Outcome::Fault;
  f.exception = static_cast<std::uint8_t>(exception);
  f.cfsr_bit = cfsr_bit;
  f.address = address;
  f.write = write;
  f.completed = false;
  f.cycles = cycles;
  f.instructions = instructions;
  return f.outcome;
}

// ---- Step ------------------------------------------------------------------------

StepResult ThumbCore::step() {
  const std::uint32_t pc = r_[15];
  // With the Thumb bit clear no record is looked up, even for a valid address, so fetch_fault()
  // can report the state itself.
  Record* rec = thumb_ ? record(pc) : nullptr;
  if (rec == nullptr) return fetch_fault(pc);
  execute(*rec, pc);
  return result_;
}

// Why the instruction at `pc` cannot be fetched: the Thumb bit clear, an
// execute-never region, or nothing there.
StepResult ThumbCore::fetch_fault(std::uint32_t pc) const {
  StepResult res;
  res.outcome = Outcome::Fault;
  res.address = pc;
  // The order decides the fault: a clear Thumb bit wins over the address, then 0x40000000 is an
  // access violation, while 0x30000000, which may hold code but has no memory, is a bus error.
  if (!thumb_) {
    res.exception = exc::UsageFault;
    res.cfsr_bit = Scb::kInvstate;
  } else if (execute_never(pc)) {
    res.exception = exc::MemManage;
    res.cfsr_bit = Scb::kIaccviol;
  } else {
    res.exception = exc::BusFault;
    res.cfsr_bit = Scb::kIbuserr;
  }
  return res;
}

// Whether the operation of `rec` reads PC through one of its register
// fields (the others that use PC take the instruction's address).
static bool reads_pc(const ThumbCore::Record& rec) {
  switch (rec.op) {
    case kAdr: case kLoadLiteral: case kBranch: case kBranchAlways: case kBranchLink: case kMovImm: case kMrs:
    case kNop: case kWfi: case kWfe: case kSev: case kClrex: case kSvc: case kBkpt: case kIt: case kCps:
    case kUndefined: case kNoCoprocessor: case kNotDecoded:
      return false;
    case kMla: case kMls: case kLongMul: case kStoreDual:
      if (rec.ra == 15) return true;
      break;
    default:  // data processing keeps its opcode in ra; the other ra fields are written
      break;
  }
  return rec.rd == 15 || rec.rn == 15 || rec.rm == 15;
}

void ThumbCore::decode_at(Record& rec, std::uint32_t pc) {
  const std::uint16_t h1 = fetch16(pc);
  const std::uint16_t h2 = thumb::is_32bit(h1) ? fetch16(pc + 2) : 0;
  if (in_ram(pc)) ram_code_ = true;
  decode(rec, h1, h2);
  if (rec.op == kDpImm) {
    switch (rec.ra) {
      case Add: rec.op = kAddImm; break;
      case Sub: rec.op = kSubImm; break;
      case Cmp: rec.op = kCmpImm; break;
      case Mov: rec.op = kMovImm; break;
      default: break;
    }
  } else if (rec.op == kDpShiftImm && rec.ra == Mov && rec.shift_type == Lsl && rec.shift_amount == 0) {
    rec.op = kMovReg;
  } else if (rec.op == kLoad && !(rec.setflags & kSigned) && rec.rd != 13 && rec.rd != 15) {
    if (rec.shift_type == Offset) rec.op = kLoadImm;
    if (rec.shift_type == Literal) rec.op = kLoadLiteral;
  } else if (rec.op == kStore && rec.shift_type == Offset) {
    rec.op = kStoreImm;
  }
  rec.timing = thumb::decode(h1, h2);
  rec.jump = kFar;
  if (rec.op == kBranch || rec.op == kBranchLink || rec.op == kCompareBranch) {
    const std::uint32_t target = pc + 4 + rec.imm;
    const auto near = [&](std::uint32_t base, std::uint32_t size) {
      return pc - base < size && target - base < size;
    };
    if (target != pc + rec.timing.length &&
        (near(kFlashBase, kFlashSize) || near(0, kFlashSize) || near(kRamBase, kRamSize))) {
      rec.jump = static_cast<std::int32_t>(target - pc) / 2 * static_cast<std::int32_t>(sizeof(Record));
      if (rec.op == kBranch && rec.setflags == 14) {  // taken, to a record found from this one
        rec.op = kBranchAlways;
        rec.imm += 4;
      }
    }
  }
  const std::uint32_t alias = pc < kFlashSize ? pc + kFlashBase : pc - kFlashBase;
  const bool marked = std::find(breakpoints_.begin(), breakpoints_.end(), pc) != breakpoints_.end() ||
                      (in_flash(pc) &&
                       std::find(breakpoints_.begin(), breakpoints_.end(), alias) != breakpoints_.end());
  rec.marks = marked ? kBreakpointMark : 0;

  const thumb::Instruction& ins = rec.timing;
  rec.runs_in_loop = !marked && rec.op != kIt && !ins.writes_special;
  rec.refill_extra = ins.length == 4 && (pc & 2) ? 1 : 0;
  rec.near_cost = static_cast<std::uint8_t>(ins.cycles + 1 + rec.refill_extra);
  rec.loop_op = static_cast<std::uint8_t>(reads_pc(rec) ? kReadsPc : rec.op);
  if (rec.jump != kFar && rec.jump <= 0 && (rec.op == kBranchAlways || rec.op == kBranch))
    rec.loop_op = rec.op == kBranchAlways ? kBranchAlwaysBack : kBranchBack;
  if (rec.op == kDpShiftImm && rec.loop_op == rec.op) {
    if (rec.shift_type == Lsl && rec.shift_amount == 0) {
      rec.loop_op = static_cast<std::uint8_t>(kDpRegisters + rec.ra);
    } else if (rec.ra == Mov) {
      rec.loop_op = kDpShiftedMove;
    }
  }
  rec.cost_checks = static_cast<std::uint8_t>((ins.access != thumb::Access::None ? kPipelined : 0) |
                                              (ins.access == thumb::Access::LiteralLoad ? kLiteral : 0) |
                                              (ins.kind == thumb::Kind::Divide ? kDivide : 0));
  const bool loads = ins.access == thumb::Access::Load || ins.access == thumb::Access::LiteralLoad;
  // After it: the refill if the next instruction is not in sequence, the
  // register a single load writes.
  const std::uint8_t refill_next = ins.immediate_branch ? 1 : 2;
  const std::uint8_t loaded = loads ? ins.rt : kNoLoad;
  rec.fetch_after = std::bit_cast<std::uint64_t>(FetchState{ins.length, 0, refill_next, loaded});
  // The loop leaves the operand costs to the operations that have them
  // (single loads and stores, divides); any other record with one (a
  // preload, say) runs one by one.
  const bool charges_operands = rec.op == kLoad || rec.op == kStore || rec.op == kLoadImm || rec.op == kLoadLiteral ||
                                rec.op == kStoreImm || rec.op == kDiv;
  if (rec.cost_checks != 0 && !charges_operands) rec.runs_in_loop = 0;
  // Nor the board's look at a store: one of another operation runs one by one.
  if (ins.stores && rec.op != kStore && rec.op != kStoreImm && rec.op != kStoreDual && rec.op != kStoreExclusive &&
      rec.op != kStoreMultiple)
    rec.runs_in_loop = 0;
  // No line outside flash or without flash timing; one that never matches
  // for an instruction across two lines.
  std::uint32_t first, last;
  if (!flash_lines(pc, ins.length, first, last)) {
    rec.fetch_line = kNoLine;
  } else {
    rec.fetch_line = first == last ? static_cast<std::uint16_t>(first) : kSplitLine;
  }
}

void ThumbCore::set_flash_timing(const FlashTiming* flash) {
  flash_timing_ = flash;
  // The records' fetch lines depend on whether there is flash timing.
  for (Record& rec : records_) rec.drop();
}

}  // namespace vboard
