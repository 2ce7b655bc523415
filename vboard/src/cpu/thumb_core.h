// The board's Cortex-M3 instruction interpreter: ARMv7-M Thumb (16- and
// 32-bit encodings; no floating point, no DSP extension), with the
// Cortex-M3 cycle model of thumb_decode.h charged as each instruction runs.
//
// State is plain data: r0-r15, the flags, the IT state, PRIMASK, FAULTMASK,
// BASEPRI, CONTROL and both stack pointers. Flash (128 KB at 0x08000000,
// aliased at 0) and RAM (20 KB at 0x20000000) are host arrays the core reads
// and writes itself; the bit-band aliases, the peripherals and the private
// peripheral bus (memory_map::on_bus) go to a Bus; nothing answers anywhere
// else (a precise bus fault).
//
// Each halfword address of flash and RAM decodes on its first execution
// into a record (operation, operands, static cycle cost, attention bits) that
// is kept until a store to RAM overlaps it or code_changed() is called.
//
// Use, one instruction at a time (tests, tools):
//   ThumbCore core(bus);               // bus: everything outside flash and RAM
//   std::memcpy(core.flash(), ...);    // or core.ram()
//   core.set_state(state);             // ThumbState: registers, xPSR, masks, stacks
//   StepResult r = core.step();        // exactly one instruction
//   ThumbState after = core.state();
// step() executes the instruction at PC (also one inside an IT block; one
// whose condition fails is skipped and completes) and says how it ended:
//   Completed        PC on the next instruction
//   Fault            nothing changed (PC on the instruction): `exception` is
//                    the fault's exception number (exc:: of core_peripherals/nvic.h),
//                    `cfsr_bit` its CFSR bit (Scb::k...; for a bus fault on a
//                    data access `address` is the BFAR value); unless
//                    `completed`: then the instruction ran to its end (a
//                    register access that no device answered reads as 0) and
//                    PC is past it
//   ExceptionReturn  the instruction wrote EXC_RETURN (`address`) to PC in
//                    handler mode; the registers it loaded are written, PC
//                    holds the value with bit 0 clear
//   Svc, Bkpt        `address` is the instruction's 8-bit immediate; PC past
//                    svc, on bkpt
//   Wfi, Wfe, Sev    PC past the instruction
// `cycles` is what the instruction cost (see thumb_decode.h; an IT block is
// charged whole at its IT, the instructions inside it then cost 0), and
// `instructions` what it counts (the IT counts its block).
// With an Observer set, every load and store of an instruction is reported
// (flash, RAM and bus alike, with the value), before it is carried out for
// a store.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "cpu/memory_map.h"
#include "cpu/registers.h"
#include "cpu/thumb_decode.h"

namespace vboard {

class FlashTiming;

// The architectural state the core runs from. r[13] is the stack pointer in
// use (MSP in handler mode or with CONTROL.SPSEL clear, PSP otherwise); msp
// and psp are both banked values (set_state takes r[13] for the one in use).
// xpsr: N Z C V Q (31-27), IT[1:0] (26-25), T (24), IT[7:2] (15-10),
// exception number (8-0; 0 = thread mode).
struct ThumbState {
  std::uint32_t r[16] = {};
  std::uint32_t xpsr = 1u << 24;
  std::uint32_t primask = 0;    // bit 0
  std::uint32_t faultmask = 0;  // bit 0
  std::uint32_t basepri = 0;    // bits 7-4
  std::uint32_t control = 0;    // bit 0 nPRIV, bit 1 SPSEL
  std::uint32_t msp = 0;
  std::uint32_t psp = 0;
  bool operator==(const ThumbState&) const = default;
};

enum class Outcome : std::uint8_t { Completed, Fault, ExceptionReturn, Svc, Bkpt, Wfi, Wfe, Sev };

struct StepResult {
  Outcome outcome = Outcome::Completed;
  bool completed = false;     // Fault: the instruction finished first
  std::uint8_t exception = 0; // Fault: 3 HardFault, 4 MemManage, 5 BusFault, 6 UsageFault
  std::uint32_t cfsr_bit = 0; // Fault: its bit in CFSR (0 for HardFault)
  std::uint32_t address = 0;  // Fault: BFAR or the fetch address; EXC_RETURN; svc/bkpt immediate
  bool write = false;         // Fault on a data access: a store's
  std::uint32_t cycles = 0;
  std::uint32_t instructions = 0;
};

class ThumbCore final {
 public:
  // Everything outside flash and RAM that memory_map::on_bus() covers.
  // False: no device answered.
  class Bus {
   public:
    virtual bool read(std::uint32_t address, unsigned size, std::uint32_t& value) = 0;
    virtual bool write(std::uint32_t address, std::uint32_t value, unsigned size) = 0;

   protected:
    ~Bus() = default;
  };
  // Sees every data access of an instruction (not fetches, not stacking).
  class Observer {
   public:
    virtual void loaded(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
    virtual void stored(std::uint32_t address, unsigned size, std::uint32_t value) = 0;

   protected:
    ~Observer() = default;
  };

  explicit ThumbCore(Bus& bus);
  ThumbCore(const ThumbCore&) = delete;
  ThumbCore& operator=(const ThumbCore&) = delete;

  // ---- State --------------------------------------------------------------
  ThumbState state() const;
  void set_state(const ThumbState& s);
  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);

  // ---- Memory -------------------------------------------------------------
  std::uint8_t* flash() { return flash_.data(); }
  std::uint8_t* ram() { return ram_.data(); }
  // Host storage of [address, address + length) in flash (either alias) or
  // RAM, nullptr when it is not all in one.
  const std::uint8_t* host(std::uint32_t address, std::size_t length) const;
  std::uint8_t* host(std::uint32_t address, std::size_t length);
  // Flash (read first: vectors come from here) and RAM; nullopt elsewhere.
  std::optional<std::uint32_t> load32(std::uint32_t address) const {
    const std::uint8_t* p = address - memory_map::kFlashBase <= memory_map::kFlashSize - 4
                                ? flash_.data() + (address - memory_map::kFlashBase)
                                : host(address, 4);
    if (!p) return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  // ---- Exception entry and return (the exception model's) ---------------
  // xPSR's flags and IT bits in their places, the rest clear.
  std::uint32_t flags_and_it() const {
    const std::uint32_t it = it_;
    return (n_ << 31) | (z_ << 30) | (c_ << 29) | (v_ << 28) | (q_ << 27) | ((it & 3) << 25) | ((it >> 2) << 10);
  }
  // An exception frame, eight words: copied as one block when it is all in RAM.
  // A frame not all in RAM is stored to RAM as far as it goes (false then);
  // one is loaded from flash or RAM whole or not at all (false).
  bool store_frame(std::uint32_t address, const std::uint32_t* words) {
    if (address - memory_map::kRamBase <= memory_map::kRamSize - 32) [[likely]] {
      std::memcpy(ram_.data() + (address - memory_map::kRamBase), words, 32);
      if (ram_code_) [[unlikely]] drop_records(address, 32);
      return true;
    }
    return store_frame_by_words(address, words);
  }
  bool load_frame(std::uint32_t address, std::uint32_t* words) const {
    if (address - memory_map::kRamBase <= memory_map::kRamSize - 32) [[likely]] {
      std::memcpy(words, ram_.data() + (address - memory_map::kRamBase), 32);
      return true;
    }
    const std::uint8_t* p = host(address, 32);
    if (!p) return false;
    std::memcpy(words, p, 32);
    return true;
  }
  // Exception entry once the frame is stacked: SP (the stack in use) to
  // `frame`, then handler mode for `exception`, on the main stack (CONTROL.SPSEL
  // clear), in Thumb state outside any IT block; LR and PC.
  void enter_handler(std::uint32_t frame, int exception, std::uint32_t lr, std::uint32_t pc) {
    (process_stack() ? psp_ : msp_) = frame;
    it_ = 0;
    thumb_ = true;
    exception_ = static_cast<std::uint16_t>(exception & 0x1FF);
    control_ &= ~2u;
    r_[13] = msp_;
    r_[14] = lr;
    r_[15] = pc;
  }
  // Exception return once the frame is read: the handler's SP to its bank,
  // CONTROL, r0-r3, r12, LR and PC from `regs`, `xpsr` (the mode returned
  // to) and SP, on the stack of that mode.
  void leave_handler(std::uint32_t control, const std::uint32_t* regs, std::uint32_t xpsr, std::uint32_t sp) {
    save_stack();
    control_ = control & 3;
    std::memcpy(r_, regs, 4 * sizeof(std::uint32_t));
    r_[12] = regs[4];
    r_[14] = regs[5];
    r_[15] = regs[6];
    set_flags_and_it(xpsr);
    exception_ = static_cast<std::uint16_t>(xpsr & 0x1FF);
    r_[13] = sp;
  }
  // 0 outside flash and RAM.
  std::uint16_t fetch16(std::uint32_t address) const {
    if (address - memory_map::kFlashBase <= memory_map::kFlashSize - 2) {
      std::uint16_t v;
      std::memcpy(&v, flash_.data() + (address - memory_map::kFlashBase), 2);
      return v;
    }
    return fetch16_elsewhere(address);
  }
  void clear_memory();
  // Code at [address, address + length) changed from outside: its records go.
  void code_changed(std::uint32_t address, std::size_t length);

  // ---- Configuration ------------------------------------------------------
  // CCR.UNALIGN_TRP and CCR.DIV_0_TRP.
  void set_traps(bool unaligned, bool divide_by_zero) {
    unaligned_trap_ = unaligned;
    divide_trap_ = divide_by_zero;
  }
  // FLASH_ACR's wait states and prefetch buffer; none without one.
  void set_flash_timing(const FlashTiming* flash);
  void set_observer(Observer* observer) { observer_ = observer; }
  // With a counter, each instruction adds its cycles to it before it runs
  // (so the bus sees them), and takes them back when it traps.
  void set_cycle_counter(std::uint64_t* counter) { cycle_counter_ = counter; }

  // ---- Execution ----------------------------------------------------------
  StepResult step();
  // How run() ended: at an instruction boundary it left to the caller
  // (nothing of that instruction done, PC on it), or after an instruction
  // that ended otherwise than plainly (its outcome and result(); also
  // Completed when it cleared the Thumb bit), at `pc`.
  struct RunEnd {
    bool at_boundary;
    Outcome outcome;
    std::uint32_t pc;
  };
  // Instructions from PC, one after the other, with the board's `hooks`
  // (cpu/thumb_execute.h says what they are) at each boundary, until the
  // cycle count reaches hooks.stop() or an instruction needs more than the
  // loop does (an IT block, msr, cps, a breakpoint mark, no code there).
  // At the stop, hooks.stop_reached(pc) true (it entered an exception there)
  // and a handler's return that hooks.exception_return(EXC_RETURN) carried
  // out with true go on from the new PC instead. Needs a cycle counter.
  template <class Hooks>
  [[gnu::always_inline]] inline RunEnd run(Hooks& hooks);
  // Forget how the next instruction was reached (exception entry, return,
  // reset, a debugger's write to PC): no pipeline refill is charged for it.
  void restart_fetch() {
    fetch_.next_pc = r_[15];
    fetch_.refill = 2;
    fetch_.loaded = kNoLoad;
  }
  // What the cost of the next instruction depends on besides registers.
  std::uint64_t timing_key() const {
    return fetch_.next_pc | std::uint64_t{fetch_.line} << 32 | std::uint64_t{fetch_.loaded} << 48 |
           std::uint64_t{fetch_.refill} << 56;
  }
  // How many more cycles the instruction at `pc` is charged for its fetch
  // and issue reached with the timing state `to` than with `from` (both
  // timing_key()s; its operands as the registers are now); the timing state
  // stays as it is.
  std::int64_t cost_change(std::uint32_t pc, std::uint64_t from, std::uint64_t to);
  bool in_it_block() const { return it_ != 0; }
  // The local monitor closes (exception entry and return, clrex).
  void clear_exclusive() { exclusive_ = false; }
  // A breakpoint is a mark in the decoded record at its address.
  void set_breakpoint(std::uint32_t address, bool on);
  bool breakpoint_marked(std::uint32_t pc);
  // The cycle model's view of the instruction at `pc` (decoded if need be);
  // nullptr outside flash and RAM.
  const thumb::Instruction* timing_at(std::uint32_t pc) {
    Record* rec = slot(pc);
    if (rec == nullptr) return nullptr;
    if (rec->op == 0) decode_at(*rec, pc);
    return &rec->timing;
  }

  // Decoded records, for the decoder and executor (thumb_decoder.cpp,
  // thumb_execute.cpp).
  static constexpr std::int32_t kFar = INT32_MIN;  // Record::jump of other instructions
  // 64 bytes: a record's index is a shift of its address.
  struct alignas(64) Record {
    std::uint16_t op = 0;  // thumb_ops::Op; 0: not decoded
    std::uint8_t rd = 0, rn = 0, rm = 0, ra = 0;
    std::uint8_t shift_type = 0, shift_amount = 0;
    std::uint8_t setflags = 0;  // also size, condition, option bits (see thumb_ops.h)
    std::uint8_t marks = 0;     // attention bits
    // The loop's entry for it: op, or one of the entries thumb_ops.h lists
    // after the operations (a record that reads PC, for which alone the loop
    // sets r_[15]; a backward branch; register data processing).
    std::uint8_t loop_op = 0;
    std::uint8_t near_cost = 0;  // its cycles when a near branch (refill 1) reached it
    std::uint32_t imm = 0;
    thumb::Instruction timing;  // the cycle model's view of it
    // The cycle model's inputs at run time, from `timing` and the address:
    std::uint8_t runs_in_loop = 0;  // run() executes it itself
    std::uint8_t refill_extra = 0;  // 1: 32-bit at a halfword address (a refill takes two fetches)
    std::uint8_t cost_checks = 0;   // kPipelined, kLiteral, kDivide
    std::uint16_t fetch_line = 0;   // the flash line it is fetched from when in one, else kSplitLine
    // A branch to an immediate target in the same memory, not the next
    // instruction: the distance from this record to the target's, in bytes
    // of records (the same from either alias of flash); kFar otherwise.
    std::int32_t jump = kFar;
    // FetchState after it as a word, but for pc (added to next_pc) and the
    // line (whatever the fetch left).
    std::uint64_t fetch_after = 0;
    // To be decoded again when next run (run() looks only at runs_in_loop
    // before it executes one).
    void drop() {
      op = 0;
      runs_in_loop = 0;
    }
  };
  static constexpr std::uint8_t kPipelined = 1, kLiteral = 2, kDivide = 4;
  // Timing state: where the next instruction in sequence is, what came
  // before. One word, kept whole while an instruction may still trap.
  static constexpr std::uint8_t kNoLoad = 0xFF;
  static constexpr std::uint16_t kNoLine = 0xFFFF;     // flash lines are 0 to 16383
  static constexpr std::uint16_t kSplitLine = 0xFFFE;  // never a current line
  struct FetchState {
    std::uint32_t next_pc = 0;
    std::uint16_t line = kNoLine;  // of the last fetch from flash
    std::uint8_t refill = 2;  // the cycles of a refill if the next instruction is not in sequence (1 after an immediate branch)
    std::uint8_t loaded = kNoLoad;  // the register a single load just wrote
  };
  static void decode(Record& rec, std::uint16_t h1, std::uint16_t h2);

 public:
  // The record of the instruction at `pc`, decoded if need be; nullptr
  // outside flash and RAM.
  Record* record(std::uint32_t pc) {
    Record* rec = slot(pc);
    if (rec != nullptr && rec->op == 0) decode_at(*rec, pc);
    return rec;
  }
  // Runs the instruction of `rec`, which is at PC (step() without its
  // fetch checks: the Thumb bit set, `rec` from record(PC)); result() has
  // the rest of its StepResult. Inline (cpu/thumb_execute.h) in the loops
  // that run instructions.
  [[gnu::always_inline]] inline Outcome execute(Record& rec, std::uint32_t pc);
  const StepResult& result() const { return result_; }
  StepResult fetch_fault(std::uint32_t pc) const;
  // As reg(Reg::Xpsr), inline: the idle detector reads it at loop heads.
  std::uint32_t xpsr() const {
    const std::uint32_t it = it_;
    return (n_ << 31) | (z_ << 30) | (c_ << 29) | (v_ << 28) | (q_ << 27) | ((it & 3) << 25) | ((it >> 2) << 10) |
           (thumb_ ? 1u << 24 : 0) | exception_;
  }

 private:
  Record* slot(std::uint32_t pc) {
    using namespace memory_map;
    if (pc - kFlashBase < kFlashSize) return &records_[(pc - kFlashBase) >> 1];
    if (pc < kFlashSize) return &records_[pc >> 1];
    if (in_ram(pc)) return &records_[kRamRecords + ((pc - kRamBase) >> 1)];
    return nullptr;
  }
  // Flash's records, two that no address has, RAM's, two more: an
  // instruction running on in sequence past the end of its memory comes to
  // one of the two, which never run in the loop.
  static constexpr std::size_t kRamRecords = memory_map::kFlashSize / 2 + 2;
  static constexpr std::size_t kRecords = kRamRecords + memory_map::kRamSize / 2 + 2;
  bool past_the_end(const Record* rec) const {
    const std::size_t i = static_cast<std::size_t>(rec - records_.data());
    return i - (kRamRecords - 2) < 2 || i >= kRecords - 2;
  }
  // The timing state before an instruction, put back when it traps, and
  // what the instruction was charged.
  // Passed by value: it stays in registers unless the instruction traps.
  struct TimingBefore {
    std::uint64_t fetch;  // FetchState's bits
    std::uint32_t cycles;
  };
  std::uint16_t fetch16_elsewhere(std::uint32_t address) const;
  [[gnu::always_inline]] void bx_write(std::uint32_t& next, std::uint32_t target, Outcome& outcome);
  [[gnu::always_inline]] bool write_reg(std::uint32_t& next, unsigned rd, std::uint32_t value);
  // The flags a flag-setting result sets: N and Z from it, C and V as given.
  [[gnu::always_inline]] void set_nz(std::uint32_t result) {
    n_ = result >> 31;
    z_ = result == 0;
  }
  [[gnu::always_inline]] void set_nzcv(std::uint32_t result, std::uint32_t c, std::uint32_t v) {
    set_nz(result);
    c_ = c;
    v_ = v;
  }
  [[gnu::cold, gnu::noinline]] Outcome trapped(std::uint32_t cfsr_bit, std::uint32_t pc, TimingBefore before);
  [[gnu::cold, gnu::noinline]] Outcome completed_with_bus_error();
  [[gnu::cold, gnu::noinline]] Outcome faulted(int exception, std::uint32_t cfsr_bit, std::uint32_t address,
                                               std::uint32_t pc, bool write = false);
  void decode_at(Record& rec, std::uint32_t pc);
  [[gnu::always_inline]] std::uint32_t cost(std::uint32_t pc, const Record& rec);
  [[gnu::always_inline]] std::uint32_t fetch_cost(std::uint32_t pc, const Record& rec);
  std::uint32_t line_wait_states(std::uint32_t pc, const Record& rec, std::uint32_t& line);
  static std::uint64_t timing_after(const Record& rec, std::uint32_t pc, std::uint32_t line);
  std::uint32_t line_after(const Record& rec, std::uint32_t pc) const;
  [[gnu::always_inline]] std::int32_t operand_cost(const Record& rec, std::uint8_t loaded) const;
  [[gnu::noinline]] std::uint32_t fetch_wait_states(std::uint32_t pc, unsigned length);
  bool flash_lines(std::uint32_t pc, unsigned length, std::uint32_t& first, std::uint32_t& last) const;
  [[gnu::always_inline]] inline Outcome run_op(Record& rec, std::uint32_t pc, std::uint32_t& next, bool in_it,
                                               TimingBefore before);
  // The loop's instantiation keeps a table of its labels: never inlined.
  template <bool kLoop, class Hooks>
  inline RunEnd interpret(Hooks& hooks, Record* rec, std::uint32_t pc, std::uint32_t& next, bool in_it,
                          TimingBefore before);
  [[gnu::always_inline]] inline Outcome finish(std::uint32_t next, Outcome outcome);
  std::uint64_t it_block_cost(std::uint32_t pc, unsigned size);

  // Data access of 1, 2 or 4 bytes; false: a fault (fault_ says which).
  // RAM and flash at 0x08000000 inline, without an observer; the rest (the
  // alias at 0, the bus, faults, an observer's view) out of line.
  [[gnu::always_inline]] bool load(std::uint32_t address, unsigned size, std::uint32_t& value) {
    if (const std::uint8_t* p = readable(address, size)) [[likely]] {
      value = read_host(p, size);
      return true;
    }
    return load_elsewhere(address, size, value);
  }
  [[gnu::always_inline]] bool store(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (std::uint8_t* p = writable(address, size)) [[likely]] {
      write_host(p, address, size, value);
      return true;
    }
    return store_elsewhere(address, size, value);
  }
  // Host storage of [address, address + length) when no observer is set and
  // it is all in RAM or flash at 0x08000000 (readable), all in RAM
  // (writable); else nullptr: the access goes out of line.
  [[gnu::always_inline]] const std::uint8_t* readable(std::uint32_t address, std::uint32_t length) const {
    using namespace memory_map;
    if (observer_ != nullptr) [[unlikely]] return nullptr;
    if (address - kRamBase <= kRamSize - length) return ram_.data() + (address - kRamBase);
    if (address - kFlashBase <= kFlashSize - length) return flash_.data() + (address - kFlashBase);
    return nullptr;
  }
  [[gnu::always_inline]] std::uint8_t* writable(std::uint32_t address, std::uint32_t length) {
    using namespace memory_map;
    if (address - kRamBase <= kRamSize - length && observer_ == nullptr) [[likely]]
      return ram_.data() + (address - kRamBase);
    return nullptr;
  }
  // The `size` bytes at `p`: a whole word read (the arrays have kSlack bytes
  // past their end for it), the bytes above `size` cleared.
  [[gnu::always_inline]] static std::uint32_t read_host(const std::uint8_t* p, unsigned size) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word & (0xFFFFFFFFu >> (32 - 8 * size));
  }
  // The low `size` bytes of `value` to `p`, which writable(address, size) gave.
  [[gnu::always_inline]] void write_host(std::uint8_t* p, std::uint32_t address, unsigned size, std::uint32_t value) {
    if (size == 4) {
      std::memcpy(p, &value, 4);
    } else if (size == 2) {
      std::memcpy(p, &value, 2);
    } else {
      *p = static_cast<std::uint8_t>(value);
    }
    if (ram_code_) [[unlikely]] drop_records(address, size);
  }
  static constexpr std::size_t kSlack = 3;
  [[gnu::noinline]] bool load_elsewhere(std::uint32_t address, unsigned size, std::uint32_t& value);
  [[gnu::noinline]] bool store_elsewhere(std::uint32_t address, unsigned size, std::uint32_t value);
  void set_fault(int exception, std::uint32_t cfsr_bit, std::uint32_t address);
  [[gnu::noinline]] void drop_records(std::uint32_t address, unsigned size);
  // store_frame's words one by one, for a frame that is not all in RAM.
  [[gnu::cold, gnu::noinline]] bool store_frame_by_words(std::uint32_t address, const std::uint32_t* words);

  bool condition_passed(unsigned cond) const {
    bool result;
    switch (cond >> 1) {
      case 0: result = z_; break;
      case 1: result = c_; break;
      case 2: result = n_; break;
      case 3: result = v_; break;
      case 4: result = c_ && !z_; break;
      case 5: result = n_ == v_; break;
      case 6: result = n_ == v_ && !z_; break;
      default: return true;  // AL
    }
    return (cond & 1) ? !result : result;
  }
  void set_xpsr(std::uint32_t value);
  // xPSR but the exception number.
  void set_flags_and_it(std::uint32_t value) {
    n_ = value >> 31;
    z_ = (value >> 30) & 1;
    c_ = (value >> 29) & 1;
    v_ = (value >> 28) & 1;
    q_ = (value >> 27) & 1;
    it_ = static_cast<std::uint8_t>(((value >> 25) & 3) | (((value >> 10) & 0x3F) << 2));
    thumb_ = (value >> 24) & 1;
  }
  bool handler_mode() const { return exception_ != 0; }
  bool privileged() const { return handler_mode() || !(control_ & 1u); }
  bool process_stack() const { return !handler_mode() && (control_ & 2u); }
  // r_[13] from msp_/psp_ after a change of mode or SPSEL.
  void select_stack() { r_[13] = process_stack() ? psp_ : msp_; }
  // r_[13] into msp_/psp_.
  void save_stack() { (process_stack() ? psp_ : msp_) = r_[13]; }

  Bus& bus_;
  Observer* observer_ = nullptr;
  std::uint64_t* cycle_counter_ = nullptr;
  const FlashTiming* flash_timing_ = nullptr;
  std::vector<std::uint8_t> flash_;  // each kSlack bytes longer than the memory
  std::vector<std::uint8_t> ram_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> breakpoints_;
  bool ram_code_ = false;  // a record of RAM was decoded: stores look for records to drop
  bool bus_error_ = false;  // a register access no device answered, in this instruction
  std::uint32_t bus_error_address_ = 0;
  StepResult fault_;        // set by a failed access
  StepResult result_;       // of the last execute()

 public:
  // Plain data, read and written directly by the board's run loop.
  std::uint32_t r_[16] = {};
  // The flags, each 0 or 1, and the masks, interleaved: with the flags side
  // by side the compiler packs their stores into vector registers, which
  // takes more instructions than four plain stores.
  std::uint32_t n_ = 0, primask_ = 0, z_ = 0, faultmask_ = 0, c_ = 0, basepri_ = 0, v_ = 0, control_ = 0, q_ = 0;
  std::uint8_t it_ = 0;  // ITSTATE: condition in 7-4, mask in 3-0; 0 outside a block
  bool thumb_ = true;
  std::uint16_t exception_ = 0;  // IPSR
  std::uint32_t msp_ = 0, psp_ = 0;  // of these, the one in use is in r_[13]
  bool exclusive_ = false;           // the local monitor is open
  bool unaligned_trap_ = false, divide_trap_ = false;

  // Timing state: where the next instruction in sequence is, what came before.
  FetchState fetch_;
  // The run loop's (interpret<true>) flash line, last instruction and count
  // of instructions not yet given to the board.
  struct LoopState {
    Record* prev = nullptr;
    std::uint32_t prev_pc = 0;
    std::uint64_t executed = 0;
    std::uint32_t line = 0;
  } loop_;
};

}  // namespace vboard
