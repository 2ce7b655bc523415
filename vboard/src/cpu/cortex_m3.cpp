// Measured on the development machine (busy, shared): tick_blink for 3
// simulated seconds (108 M instructions) takes 1.3 s with fast-forward off;
// with it on, 20 simulated seconds take 0.02 s (the instruction count is the
// same either way); dimmer_adjust, polling keys around HAL_Delay, 1.2 s for
// 3 s with fast-forward off.
#include "cpu/cortex_m3.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bus/bus.h"
#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/hex.h"
#include "cpu/thumb.h"
#include "image/elf_image.h"
#include "time/scheduler.h"

namespace vboard {

using namespace memory_map;

CortexM3::CortexM3(Scheduler& scheduler, Bus& bus, Diagnostics& diagnostics, const ClockTree& clocks, CpuOptions options)
    : scheduler_(scheduler),
      bus_(bus),
      diagnostics_(diagnostics),
      clocks_(clocks),
      options_(options),
      nvic_registers_(nvic_, diagnostics),
      scb_(nvic_, diagnostics),
      systick_(scheduler, clocks, nvic_, diagnostics),
      core_(*this),
      exceptions_(nvic_, scb_, diagnostics, core_),
      clock_(clocks.hclk_period(), scheduler.now()) {
  bus_.map(SysTick::kBase, 0x10, systick_);
  bus_.map(NvicRegisters::kBase, 0x400, nvic_registers_);
  bus_.map(Scb::kBase, 0x100, scb_);
  bus_.mark_unmodelled(kPpbBase, kPpbSize, "private peripheral bus");
  bus_.attach_memory(kRamBase, kRamSize, core_.ram());
  scb_.read_masks_from([this] { return exceptions_.masks(); });
  scb_.on_reset_request([this] { request_system_reset(); });
  clocks_.on_change([this] {
    clock_.set_period(clocks_.hclk_period(), cycles_);
    request_boundary();
  });
}

CortexM3::~CortexM3() = default;

void CortexM3::on_system_reset(std::function<void()> callback) { system_reset_callback_ = std::move(callback); }

void CortexM3::request_system_reset() {
  reset_requested_ = true;
  request_boundary();
}

void CortexM3::load(const ElfImage& image) {
  core_.clear_memory();
  for (const ElfSegment& seg : image.segments()) {
    if (seg.bytes.empty() && seg.mem_size == 0) continue;
    const std::uint32_t length = std::max<std::uint32_t>(seg.mem_size, static_cast<std::uint32_t>(seg.bytes.size()));
    // Loaded by load address: .data lands in flash and the start-up code
    // copies it; a segment loaded into RAM itself is placed there.
    std::uint8_t* dst = core_.host(seg.paddr, length);
    if (!dst && seg.bytes.empty()) continue;  // .bss-like: RAM starts zeroed
    dst = core_.host(seg.paddr, seg.bytes.size());
    if (!dst) {
      throw ImageError(image.name() + ": segment at " + hex(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
                       " bytes) lies outside flash and RAM");
    }
    if (!seg.bytes.empty()) std::memcpy(dst, seg.bytes.data(), seg.bytes.size());
  }
  image_ = std::make_unique<ElfImage>(image);
  reset();
}

void CortexM3::reset() { reset_core(); }

// ---- Between slices -------------------------------------------------------

Halt CortexM3::run_until(SimTime t) {
  if (scheduler_.now() > now()) clock_.anchor(scheduler_.now(), cycles_);  // time moved on while nothing ran
  halt_ = Halt{};
  resume_pc_ = core_.reg(Reg::Pc);
  resuming_ = true;
  update_boundary_look();
  run_end_ = t;
  for (;;) {
    if (exceptions_taken_in_slice_) {
      exceptions_taken_in_slice_ = false;
    } else {
      sync_events();
      if (reset_requested_) system_reset();
      if (halt_requested_.exchange(false, std::memory_order_relaxed)) halt_.reason = HaltReason::Requested;
      if (halt_.reason != HaltReason::None) break;
      if (locked_up_) {
        // Nothing executes; the events run one due time at a time, so that
        // a halt request or a reset by an event is seen before the next.
        if (now() >= t) break;
        run_events_until(std::min(t, scheduler_.next_due()));
        clock_.anchor(std::max(scheduler_.now(), now()), cycles_);
        continue;
      }
      if (sleep_ != Sleep::Awake) {
        if (wake_if_due()) continue;
        if (now() >= t) break;
        sleep_until_woken(t);
        continue;
      }
      take_pending_exceptions();
    }
    if (locked_up_) continue;
    if (now() >= t) break;
    if (fault_before_fetch()) continue;
    stop_cycles_ = clock_.cycles_reaching(std::min(t, scheduler_.next_due()), cycles_);
    run_slice();
  }
  sync_events();
  run_end_ = kNever;
  return halt_;
}

Halt CortexM3::step(SimTime limit) {
  halt_ = Halt{};
  sync_events();
  if (reset_requested_) system_reset();
  if (locked_up_) {
    // Nothing runs.
  } else if (sleep_ != Sleep::Awake) {
    if (!wake_if_due()) {
      sleep_until_woken(limit);
      run_end_ = limit;  // the events of the sleep, none past the limit
      sync_events();
      run_end_ = kNever;
      if (!wake_if_due() && sleep_ != Sleep::Awake && now() >= limit) return Halt{};
    }
    if (sleep_ == Sleep::Awake && nvic_.current() == 0) take_pending_exceptions();
  } else if (const int next = exceptions_.exception_to_take(); next != 0) {
    apply(exceptions_.enter(next, core_.reg(Reg::Pc)));
  } else if (fault_before_fetch()) {
    // The fault's entry is the step.
  } else {
    stepping_ = true;
    stepped_ = false;
    resume_pc_ = core_.reg(Reg::Pc);
    resuming_ = true;
    update_boundary_look();
    stop_cycles_ = CycleClock::kNeverCycles;
    run_slice();
    stepping_ = false;
    update_boundary_look();
  }
  sync_events();
  if (halt_.reason == HaltReason::None) halt_.reason = HaltReason::Stepped;
  return halt_;
}

// Ends a sleep when an exception could be taken; after a sleep on exit the
// exception is entered as a tail-chain.
bool CortexM3::wake_if_due() {
  if (!exceptions_.wakes_from_sleep()) return false;
  const Sleep was = sleep_;
  sleep_ = Sleep::Awake;
  if (was == Sleep::OnExit) apply(exceptions_.wake_on_exit(sleep_exc_return_));
  return true;
}

// Asleep, time goes on to the next event or `t`, whichever is first.
void CortexM3::sleep_until_woken(SimTime t) {
  const std::uint64_t wake = clock_.cycles_reaching(std::min(t, scheduler_.next_due()), cycles_);
  if (wake == CycleClock::kNeverCycles) return;
  cycles_ = std::max(cycles_, wake);
}

void CortexM3::take_pending_exceptions() {
  // Only the four implemented bits of BASEPRI exist; Unicorn keeps eight.
  // An msr ends the slice, so the masked value is what the next mrs sees.
  const std::uint32_t basepri = core_.reg(Reg::Basepri);
  if (basepri & ~std::uint32_t{kPriorityMask}) core_.set_reg(Reg::Basepri, basepri & kPriorityMask);
  while (!locked_up_) {
    const int next = exceptions_.exception_to_take();
    if (next == 0) return;
    apply(exceptions_.enter(next, core_.reg(Reg::Pc)));
    sync_events();
  }
}


// Faults the instruction at PC raises before it can be fetched.
bool CortexM3::fault_before_fetch() {
  const std::uint32_t pc = core_.reg(Reg::Pc);
  if (!exceptions_.thumb()) {
    diagnostics_.report(Diagnostics::Kind::Warning, "execution in ARM state (Thumb bit clear) at PC " + hex(pc));
    apply(exceptions_.invalid_state(pc));
    return true;
  }
  if (execute_never(pc)) {
    fetch_fault(pc);
    return true;
  }
  return false;
}

void CortexM3::fetch_fault(std::uint32_t address) {
  if (execute_never(address)) {
    scb_.record_mem_manage_fault(Scb::kIaccviol);
    diagnostics_.report(Diagnostics::Kind::Warning, "instruction fetch from execute-never " + hex(address));
    fault(exc::MemManage, address);
  } else {
    scb_.record_instruction_bus_fault();
    diagnostics_.report(Diagnostics::Kind::BusFault, "instruction fetch from " + hex(address));
    fault(exc::BusFault, address);
  }
}

void CortexM3::usage_fault(std::uint32_t cfsr_bit, const std::string& what, std::uint32_t pc) {
  scb_.record_usage_fault(cfsr_bit);
  diagnostics_.report(Diagnostics::Kind::Warning, what + " at PC " + hex(pc));
  fault(exc::UsageFault, pc);
}

void CortexM3::apply(const Transition& t) {
  cycles_ += t.cycles;
  exception_cycles_ += t.cycles;
  restart_fetch(core_.reg(Reg::Pc));
  if (t.cycles != 0) it_begin_ = it_end_ = 0;  // a new context: no IT block in progress
  idle_.invalidate();
  if (t.locked_up()) lockup(t.lockup);
}

void CortexM3::run_slice() {
  boundary_requested_ = false;
  // Between slices anything may have happened (a debugger at the bus, say).
  idle_.invalidate();
  start_slice();
  const Stop stop = core_.run(core_.reg(Reg::Pc));
  if (device_bus_fault_) {
    // Taken after the access completed (read as 0): the stacked PC is the next
    // instruction, as for an imprecise fault.
    const std::uint32_t address = *device_bus_fault_;
    device_bus_fault_.reset();
    const std::uint32_t pc = core_.reg(Reg::Pc);
    scb_.record_bus_fault(address, true);
    diagnostics_.report(Diagnostics::Kind::BusFault,
                        "access to " + hex(address) + " hits no device (near PC " + hex(pc) + ")");
    fault(exc::BusFault, pc);
    return;
  }
  handle_stop(stop);
}

void CortexM3::handle_stop(const Stop& stop) {
  const std::uint32_t pc = core_.reg(Reg::Pc);
  switch (stop.reason) {
    case StopReason::None:
    case StopReason::Requested:
      return;
    case StopReason::ExceptionReturn: {
      if (nvic_.current() == 0) {
        // In thread mode these are plain addresses, in the system region.
        fetch_fault(stop.value & ~1u);
        return;
      }
      const Transition t = exceptions_.exception_return(stop.value);
      apply(t);
      if (t.sleep_on_exit) {
        sleep_ = Sleep::OnExit;
        sleep_exc_return_ = stop.value;
      }
      return;
    }
    case StopReason::SupervisorCall:
      apply(exceptions_.supervisor_call(pc));
      return;
    case StopReason::Breakpoint:
      scb_.record_hard_fault(Scb::kDebugevt);
      fault(exc::HardFault, pc);
      return;
    case StopReason::CoreException:
      usage_fault(Scb::kUndefinstr, "core exception " + std::to_string(stop.value), pc);
      return;
    case StopReason::NoCoprocessor:
      usage_fault(Scb::kNocp, "coprocessor instruction", pc);
      return;
    case StopReason::MemoryFault:
      if (stop.access == MemoryAccess::Fetch) {
        fetch_fault(stop.address);
      } else {
        scb_.record_bus_fault(stop.address, true);
        diagnostics_.report(Diagnostics::Kind::BusFault,
                            std::string(stop.access == MemoryAccess::Write ? "write to " : "read of ") +
                                hex(stop.address) + " at PC " + hex(pc));
        fault(exc::BusFault, pc);
      }
      return;
    case StopReason::UndefinedInstruction:
      usage_fault(Scb::kUndefinstr, "undefined instruction", pc);
      return;
    case StopReason::InvalidState:
      diagnostics_.report(Diagnostics::Kind::Warning, "branch to ARM state (bit 0 clear) at " + hex(pc));
      exceptions_.set_thumb(false);
      apply(exceptions_.invalid_state(pc));
      return;
    case StopReason::Trap:
      usage_fault(trap_, trap_ == Scb::kDivbyzero ? "divide by zero" : "unaligned multiple or dual transfer", pc);
      return;
    case StopReason::EmulatorError:
      lockup("emulator error: " + stop.error);
      return;
    case StopReason::Sleep:
      // Past the wfi/wfe, asleep until an exception wakes the core.
      cycles_ += cost(pc, decoded_.at(pc, core_.fetch32(pc)));
      core_.set_reg(Reg::Pc, pc + 2);
      instructions_ += 1;
      sleep_ = Sleep::Wfi;
      return;
  }
}

// At the head of an idle loop: skips the whole iterations that end before the
// slice does. The rest of the way runs normally in the same slice, so it ends
// exactly where it would; the loop is looked for afresh afterwards.
void CortexM3::skip_idle_iterations(const IdleDetector::Loop& loop) {
  if (loop.cycles > 0 && stop_cycles_ > cycles_) {
    const std::uint64_t k = (stop_cycles_ - 1 - cycles_) / loop.cycles;
    cycles_ += k * loop.cycles;
    instructions_ += k * loop.instructions;
    fast_forwarded_ += k * loop.instructions;
  }
  idle_.moved_on();
}

// ---- Inside a slice -------------------------------------------------------

void CortexM3::on_instruction(std::uint32_t pc) {
  const thumb::Instruction& ins = decoded_.at(pc, core_.fetch32(pc));
  if (it_end_ != 0) {
    // Charged with its IT instruction. A stop here would come only after
    // the instruction, so the traps below are not checked inside the block.
    if (pc > it_begin_ && pc < it_end_) return;
    it_begin_ = it_end_ = 0;
  }
  // The rare cases in one test, so that most instructions pass it at once.
  if (boundary_look_ || cycles_ >= stop_cycles_ || halt_requested_.load(std::memory_order_relaxed)) {
    if (!boundary_lets_run(pc)) return;
  }
  if (pc <= prev_pc_) at_backward_target(pc);
  prev_pc_ = pc;
  // Most instructions need nothing but their cost: one test of their
  // attention bits passes them.
  const std::uint8_t attention = ins.attention;
  if ((attention & thumb::kSpecialKind) || ((attention & thumb::kUnalignable) && scb_.unaligned_trap())) {
    if (!before_running(ins)) return;
  }
  if ((attention & thumb::kStores) && idle_.verifying() && store_changes_memory(ins)) idle_.store_changed();
  const std::uint64_t cycles = cost(pc, ins);
  instr_start_cycles_ = cycles_;
  cycles_ += cycles;
  instructions_ += 1;
  if (attention & (thumb::kOpensIt | thumb::kWritesPc)) after_cost(pc, ins);
}

// What an instruction of a special kind (or a transfer that may be unaligned
// while CCR.UNALIGN_TRP is set) needs before it runs; false when it must not.
bool CortexM3::before_running(const thumb::Instruction& ins) {
  switch (ins.kind) {
    case thumb::Kind::Plain:
      if ((ins.attention & thumb::kUnalignable) && scb_.unaligned_trap() && traps(ins)) {
        core_.stop(StopReason::Trap);
        return false;
      }
      break;
    case thumb::Kind::It:
      break;
    case thumb::Kind::Sleep:
      core_.stop(StopReason::Sleep);
      return false;
    case thumb::Kind::MayUnmask:
      request_boundary();
      break;
    case thumb::Kind::Multiple:
    case thumb::Kind::Dual:
    case thumb::Kind::Exclusive:
    case thumb::Kind::Divide:
      if (traps(ins)) {
        core_.stop(StopReason::Trap);
        return false;
      }
      break;
  }
  if (ins.writes_special) special_registers_may_change();
  return true;
}

// After the cost: an IT block is charged whole, and a handler's return is
// carried out here.
void CortexM3::after_cost(std::uint32_t pc, const thumb::Instruction& ins) {
  if (ins.kind == thumb::Kind::It) {
    // Unicorn shows no IT state we could stack, and skipped instructions
    // get no hook call: the block is charged whole here and no slice ends
    // in it.
    cycles_ += it_block_cost(pc + 2, ins.count, it_end_);
    it_begin_ = pc;
    instructions_ += ins.count;
  }
  if (ins.pc_write != thumb::PcWrite::None && nvic_.current() != 0) return_in_slice(ins);
}

// The checks at an instruction boundary that rarely find anything: the mask
// cache after an msr or cps, the end of the slice, a halt, a breakpoint, a
// step. False when the instruction must not run now.
bool CortexM3::boundary_lets_run(std::uint32_t pc) {
  if (masks_changing_) {  // the msr or cps before has run
    core_.masks_settled();
    masks_changing_ = false;
    update_boundary_look();
  }
  if (cycles_ >= stop_cycles_ && !events_leave_slice_running()) {
    // Entered here, the handler's first instruction comes next in place of
    // this one; else the slice ends before it.
    if (!enter_exception_in_slice()) core_.stop(StopReason::Requested);
    return false;
  }
  if (halt_requested_.load(std::memory_order_relaxed)) {
    core_.stop(StopReason::Requested);
    return false;
  }
  if (debug_.any_breakpoint() && debug_.breakpoint_at(pc) && !(resuming_ && pc == resume_pc_)) {
    halt_ = Halt{HaltReason::Breakpoint, pc, WatchAccess::Any};
    core_.stop(StopReason::Requested);
    return false;
  }
  resuming_ = false;
  update_boundary_look();
  if (stepping_) {
    if (stepped_) {
      core_.stop(StopReason::Requested);
      return false;
    }
    stepped_ = true;
  }
  return true;
}

// How the next instruction was reached, as far as its cost goes (see cost()).
std::uint64_t CortexM3::timing_key() const {
  return next_pc_ | std::uint64_t{flash_line_ & 0xFFFF} << 32 | std::uint64_t{loaded_register_} << 48 |
         std::uint64_t{after_immediate_branch_} << 56;
}

// At the target of a backward branch: looks for an idle loop there and skips
// its iterations.
void CortexM3::at_backward_target(std::uint32_t pc) {
  // A branch to itself changes no register: nothing to read for it.
  const bool self_branch = thumb::is_branch_to_self(static_cast<std::uint16_t>(core_.fetch32(pc)));
  const auto loop = idle_.at_loop_head(pc, cycles_, instructions_, timing_key(), bus_accesses_, [this, self_branch] {
    return self_branch ? IdleDetector::Registers{} : core_.loop_registers();
  });
  if (loop) {
    check_stuck(*loop);
    if (options_.fast_forward && !debug_.any_watchpoint()) skip_idle_iterations(*loop);
  }
}

// A handler's last instruction, seen before it runs. Left to Unicorn, its
// branch to EXC_RETURN would end the run on a fetch fault, and the run would
// start again after the return: here it is carried out instead (the pop's
// loads included), with what the loop between slices does after such a stop,
// and the engine goes on in the same run. Anything unusual (a debugger
// stepping or watching, a frame Unicorn could not load) is left to Unicorn.
void CortexM3::return_in_slice(const thumb::Instruction& ins) {
  if (stepping_ || debug_.any_watchpoint()) return;
  const bool pop = ins.pc_write == thumb::PcWrite::Pop;
  // A pop's words, the lowest register from the lowest address, pc last.
  std::uint32_t words[16];
  const std::uint32_t sp = pop ? core_.reg(Reg::Sp) : 0;
  if (pop && !core_.load_words(sp, words, ins.count)) return;
  const std::uint32_t target = pop ? words[ins.count - 1] : core_.reg(static_cast<Reg>(ins.rm));
  if (target < exc_return::kFirst) return;
  if (pop) {
    // The registers below pc, then sp after the pop.
    Reg loaded[16];
    int n = 0;
    for (unsigned r = 0; r < 15; ++r)
      if (ins.registers & (1u << r)) loaded[n++] = static_cast<Reg>(r);
    loaded[n] = Reg::Sp;
    words[n] = sp + 4 * ins.count;
    core_.write_regs(loaded, words, n + 1);
  }
  const Transition t = exceptions_.exception_return(target);
  apply(t);
  if (t.sleep_on_exit) {
    sleep_ = Sleep::OnExit;
    sleep_exc_return_ = target;
    core_.set_reg(Reg::Pc, target & ~1u);  // where Unicorn would have stopped
  }
  if (boundary_requested_ || sleep_ != Sleep::Awake || halt_requested_.load(std::memory_order_relaxed) ||
      halt_.reason != HaltReason::None || locked_up_) {
    core_.stop(StopReason::Requested);
    return;
  }
  sync_events();
  if (reset_requested_ || halt_.reason != HaltReason::None || locked_up_) {
    core_.stop(StopReason::Requested);
    return;
  }
  take_pending_exceptions();
  go_on_at_pc();
}

// The cycles of the instruction at `pc`, about to run, and what the next
// one needs to know of it.
std::uint64_t CortexM3::cost(std::uint32_t pc, const thumb::Instruction& ins) {
  std::uint64_t cycles = ins.cycles;
  const bool branched = pc != next_pc_;
  if (branched) cycles += (after_immediate_branch_ ? 1 : 2) + ((ins.length == 4 && (pc & 2)) ? 1 : 0);
  cycles += fetch_wait_states(pc, ins.length);
  if (ins.access != thumb::Access::None && loaded_register_ != kNoLoad && loaded_register_ != ins.rn) --cycles;
  if (ins.access == thumb::Access::LiteralLoad && flash_ != nullptr) cycles += flash_->wait_states();
  if (ins.kind == thumb::Kind::Divide) {
    cycles += thumb::divide_cycles(core_.reg(static_cast<Reg>(ins.rn)), core_.reg(static_cast<Reg>(ins.rm)),
                                   ins.is_signed) -
              ins.cycles;
  }
  const bool loads = ins.access == thumb::Access::Load || ins.access == thumb::Access::LiteralLoad;
  loaded_register_ = loads ? ins.rt : kNoLoad;
  after_immediate_branch_ = ins.immediate_branch;
  next_pc_ = pc + ins.length;
  return cycles;
}

// The instructions of an IT block from `pc`, at their encoded costs; `end`
// is where the block ends.
std::uint64_t CortexM3::it_block_cost(std::uint32_t pc, unsigned size, std::uint32_t& end) {
  std::uint64_t cycles = 0;
  bool immediate_branch = false;
  for (unsigned i = 0; i < size; ++i) {
    const thumb::Instruction& in_block = decoded_.at(pc, core_.fetch32(pc));
    if (in_block.writes_special) special_registers_may_change();
    if (in_block.stores) idle_.invalidate();  // conditional: not looked into
    cycles += in_block.cycles;
    immediate_branch = in_block.immediate_branch;
    pc += in_block.length;
  }
  end = pc;
  next_pc_ = pc;
  after_immediate_branch_ = immediate_branch;
  loaded_register_ = kNoLoad;
  return cycles;
}

// Whether the store about to run would change RAM, for the idle detector
// (other stores reach the bus, which tells it itself). A single store or a
// push/stm is compared with what RAM holds; a dual or exclusive store, or
// one of pc, counts as a change.
bool CortexM3::store_changes_memory(const thumb::Instruction& ins) {
  if (ins.kind == thumb::Kind::Plain && ins.access == thumb::Access::Store && ins.rt != 15) {
    std::uint32_t address = core_.reg(static_cast<Reg>(ins.rn));
    address += ins.register_offset ? core_.reg(static_cast<Reg>(ins.rm)) << ins.shift
                                   : static_cast<std::uint32_t>(ins.offset);
    const std::uint32_t value = core_.reg(static_cast<Reg>(ins.rt));
    const std::uint8_t* p = core_.host(address, ins.size);
    if (p == nullptr || address < kRamBase) return false;
    for (unsigned i = 0; i < ins.size; ++i)
      if (p[i] != static_cast<std::uint8_t>(value >> (8 * i))) return true;
    return false;
  }
  if (ins.kind == thumb::Kind::Multiple && !(ins.registers & 0x8000)) {
    std::uint32_t address = core_.reg(static_cast<Reg>(ins.rn)) + static_cast<std::uint32_t>(ins.offset);
    const std::uint8_t* p = core_.host(address, 4u * ins.count);
    if (p == nullptr || address < kRamBase) return false;
    for (unsigned r = 0; r < 15; ++r) {
      if (!(ins.registers & (1u << r))) continue;
      const std::uint32_t value = core_.reg(static_cast<Reg>(r));
      if (std::memcmp(p, &value, 4) != 0) return true;
      p += 4;
    }
    return false;
  }
  return true;
}

// An msr or cps is about to run: the masks are read live until the next
// hook, and an idle loop is looked for afresh (the loop registers leave them
// out).
void CortexM3::special_registers_may_change() {
  core_.masks_may_change();
  masks_changing_ = true;
  update_boundary_look();
  idle_.invalidate();
}

// Wait states of fetching [pc, pc + length) from flash.
std::uint64_t CortexM3::fetch_wait_states(std::uint32_t pc, unsigned length) {
  const std::uint32_t offset = pc - kFlashBase < kFlashSize ? pc - kFlashBase : pc;
  if (offset >= kFlashSize || flash_ == nullptr) {
    flash_line_ = kNoLine;
    return 0;
  }
  const std::uint32_t first = offset >> 3, last = (offset + length - 1) >> 3;
  if (first == flash_line_ && last == first) return 0;
  const unsigned ws = flash_->wait_states();
  const bool prefetch = flash_->prefetch_buffer();
  std::uint64_t cycles = 0;
  if (first != flash_line_ && !(prefetch && first == flash_line_ + 1)) cycles += ws;
  if (last != first && !prefetch) cycles += ws;
  flash_line_ = last;
  return cycles;
}

// A new flow of instructions from `pc` (exception entry, return, reset, a
// debugger's write to PC): no refill is charged for it.
void CortexM3::restart_fetch(std::uint32_t pc) {
  next_pc_ = pc;
  after_immediate_branch_ = false;
  loaded_register_ = kNoLoad;
}

void CortexM3::start_slice() {
  idle_.moved_on();
  prev_pc_ = 0;
}

// The slice has reached the next event: runs what is due here, at this
// boundary, as the loop between slices would, and says whether the next
// slice would start right here with nothing else to do first (no exception
// to take, no reset, no halt, no requested boundary, the run not over). Then
// the engine goes on as in a new slice, without the cost of a new start.
bool CortexM3::events_leave_slice_running() {
  if (boundary_requested_ || stepping_ || halt_requested_.load(std::memory_order_relaxed) ||
      halt_.reason != HaltReason::None || locked_up_ || now() >= run_end_)
    return false;
  sync_events();
  if (boundary_requested_ || reset_requested_ || halt_.reason != HaltReason::None || locked_up_ ||
      now() >= run_end_ || exceptions_.exception_to_take() != 0 ||
      (core_.reg(Reg::Basepri) & ~std::uint32_t{kPriorityMask}) != 0)
    return false;
  stop_cycles_ = clock_.cycles_reaching(std::min(run_end_, scheduler_.next_due()), cycles_);
  // The engine goes on from the instruction before: only time has moved on.
  idle_.moved_on();
  return true;
}

// The slice has reached an event that made an exception due, and nothing
// else stops it: the exception is taken here exactly as the loop between
// slices would take it, and the engine goes on in the handler as in a new
// slice. A write to PC from the instruction hook makes Unicorn leave the
// translated block before that instruction and resume at the new PC within
// the same start, which costs far less than ending the run and starting
// again. Whatever the loop would do otherwise (a fault before the fetch,
// lockup, the end of the run) ends the slice instead.
bool CortexM3::enter_exception_in_slice() {
  if (boundary_requested_ || stepping_ || reset_requested_ || halt_requested_.load(std::memory_order_relaxed) ||
      halt_.reason != HaltReason::None || locked_up_ || sleep_ != Sleep::Awake || now() >= run_end_ ||
      exceptions_.exception_to_take() == 0)
    return false;
  take_pending_exceptions();
  go_on_at_pc();
  return true;
}

// In the hook, after take_pending_exceptions(): the engine goes on at PC as
// in a new slice. When the loop between slices would do something else
// first (a fault before the fetch, lockup, the end of the run), the slice
// ends instead and the loop goes on from right after its own
// take_pending_exceptions(), as it would have.
void CortexM3::go_on_at_pc() {
  const std::uint32_t pc = core_.reg(Reg::Pc);
  if (locked_up_ || now() >= run_end_ || !exceptions_.thumb() || execute_never(pc)) {
    exceptions_taken_in_slice_ = true;
    core_.stop(StopReason::Requested);
    return;
  }
  stop_cycles_ = clock_.cycles_reaching(std::min(run_end_, scheduler_.next_due()), cycles_);
  boundary_requested_ = false;
  start_slice();
  // The Thumb bit of the written PC keeps the engine in Thumb state.
  core_.set_reg(Reg::Pc, pc | 1u);
}

// Whether the instruction must fault before it runs; the CFSR bit in trap_.
bool CortexM3::traps(const thumb::Instruction& ins) {
  if (ins.kind == thumb::Kind::Divide) {
    if (!scb_.div_0_trap() || core_.reg(static_cast<Reg>(ins.rm)) != 0) return false;
    trap_ = Scb::kDivbyzero;
    return true;
  }
  std::uint32_t address = core_.reg(static_cast<Reg>(ins.rn));
  address += ins.register_offset ? core_.reg(static_cast<Reg>(ins.rm)) << ins.shift
                                 : static_cast<std::uint32_t>(ins.offset);
  const std::uint32_t alignment = ins.kind == thumb::Kind::Plain ? ins.size : 4u;  // single, or multiple words
  if ((address & (alignment - 1)) == 0) return false;
  trap_ = Scb::kUnaligned;
  return true;
}

// Brings the scheduler to the time of the current access, running what is
// due first, so every access sees the board as it is at that instant.
void CortexM3::sync_to_access() {
  const SimTime t = clock_.time_at(instr_start_cycles_);
  if (scheduler_.next_due() <= t) {
    run_events_until(t);
    idle_.invalidate();
    after_board_change();
  } else {
    scheduler_.advance_to(t);
  }
}

// The board's events up to the core's time, but not past the end of the
// run: the last instruction may end a few cycles after it.
//
// A reset requested by an event (the reset pin) acts at that event's
// instant: the events after it wait, and the reset takes the core's time back
// from the end of its last instruction to that instant.
void CortexM3::sync_events() {
  const SimTime t = std::min(now(), run_end_);
  if (scheduler_.next_due() <= t) idle_.moved_on();
  run_events_until(t);
}

void CortexM3::run_events_until(SimTime t) {
  if (!reset_requested_) {
    while (scheduler_.next_due() <= t) {
      scheduler_.run_until(scheduler_.next_due());
      if (reset_requested_) {
        reset_at_ = scheduler_.now();
        return;
      }
    }
  }
  scheduler_.run_until(t);
}

std::uint32_t CortexM3::on_bus_read(std::uint32_t address, unsigned size) {
  ++bus_accesses_;
  sync_to_access();
  if (debug_.any_watchpoint()) check_watch(address, size, WatchAccess::Read);
  if (bus_.read_depends_on_time(address)) idle_.invalidate();
  const auto value = bus_.read(address, size);
  if (!value) {
    if (!device_bus_fault_) device_bus_fault_ = address;
    request_boundary();
    return 0;
  }
  return *value;
}

void CortexM3::on_bus_write(std::uint32_t address, std::uint32_t value, unsigned size) {
  ++bus_accesses_;
  sync_to_access();
  if (debug_.any_watchpoint()) check_watch(address, size, WatchAccess::Write);
  idle_.invalidate();
  if (!bus_.write(address, value, size)) {
    if (!device_bus_fault_) device_bus_fault_ = address;
    request_boundary();
  }
  after_board_change();
}

// Only while a write watchpoint is set; the idle detector looks at stores
// itself (store_changes_memory).
void CortexM3::on_ram_write(std::uint32_t address, unsigned size, std::uint64_t) {
  check_watch(address, size, WatchAccess::Write);
}

void CortexM3::on_ram_read(std::uint32_t address, unsigned size) { check_watch(address, size, WatchAccess::Read); }

// The first watchpoint hit halts the run once the instruction is done.
void CortexM3::check_watch(std::uint32_t address, unsigned size, WatchAccess access) {
  if (halt_.reason != HaltReason::None || !debug_.hit(address, size, access)) return;
  halt_ = Halt{HaltReason::Watchpoint, address, access};
  request_boundary();
}

// A write or an event may have armed an earlier event or made an exception
// ready to be taken; a clock change or reset request ends the slice by itself.
void CortexM3::after_board_change() {
  stop_cycles_ = std::min(stop_cycles_, clock_.cycles_reaching(scheduler_.next_due(), cycles_));
  if (exceptions_.exception_to_take() != 0) request_boundary();
}

// ---- Stuck, lockup, reset -------------------------------------------------

// A handler in an idle loop that nothing can end: a branch to itself, or a
// loop at a priority no configurable exception can pre-empt.
void CortexM3::check_stuck(const IdleDetector::Loop& loop) {
  if (stuck_reported_) return;
  const int exception = nvic_.current();
  if (exception == 0) return;
  const bool self_branch = loop.instructions == 1 && thumb::is_branch_to_self(core_.fetch16(loop.pc));
  if (!self_branch && exceptions_.execution_priority() >= 0) return;
  stuck_reported_ = true;
  stuck_ = true;
  std::string message =
      "program stuck in " + std::string(exception_name(exception)) + " handler at PC " + hex(loop.pc) + symbol_suffix(loop.pc);
  if (scb_.cfsr() & Scb::kBfarvalid) {
    message += ", faulting address " + hex(scb_.bfar());
  } else {
    message += ", no faulting address";
  }
  message += ", CFSR " + hex(scb_.cfsr()) + ", HFSR " + hex(scb_.hfsr());
  diagnostics_.report(Diagnostics::Kind::Stuck, message);
}

void CortexM3::lockup(const std::string& why) {
  locked_up_ = true;
  stuck_ = true;
  const std::uint32_t pc = core_.reg(Reg::Pc);
  lockup_report_ = "core locked up: " + why + " at PC " + hex(pc) + symbol_suffix(pc);
  diagnostics_.report(Diagnostics::Kind::Stuck, lockup_report_);
  if (halt_on_lockup_ && halt_.reason == HaltReason::None) {
    halt_ = Halt{HaltReason::Lockup, pc, WatchAccess::Any};
    request_boundary();
  }
}

std::string CortexM3::symbol_suffix(std::uint32_t pc) const {
  if (image_) {
    if (const ElfSymbol* sym = image_->symbol_containing(pc)) return " (" + sym->name + ")";
  }
  return "";
}

void CortexM3::reset_core() {
  nvic_.reset();
  scb_.reset();
  systick_.reset();
  exceptions_.reset_registers();
  restart_fetch(core_.reg(Reg::Pc));
  it_begin_ = it_end_ = 0;
  sleep_ = Sleep::Awake;
  locked_up_ = false;
  lockup_report_.clear();
  stuck_reported_ = false;
  stuck_ = false;
  device_bus_fault_.reset();
  reset_requested_ = false;
  idle_.invalidate();
}

void CortexM3::system_reset() {
  if (reset_at_) {
    clock_.anchor(std::max(*reset_at_, scheduler_.now()), cycles_);
    reset_at_.reset();
  }
  reset_core();
  if (system_reset_callback_) {
    system_reset_callback_();
  } else {
    diagnostics_.report(Diagnostics::Kind::Warning, "system reset request: only the core was reset");
  }
}

// ---- Tools and debugger ------------------------------------------------

void CortexM3::add_watchpoint(Watchpoint w) {
  debug_.add_watchpoint(w);
  core_.watch_ram_reads(debug_.watches_reads());
  core_.watch_ram_writes(debug_.watches_writes());
}

bool CortexM3::remove_watchpoint(Watchpoint w) {
  const bool removed = debug_.remove_watchpoint(w);
  core_.watch_ram_reads(debug_.watches_reads());
  core_.watch_ram_writes(debug_.watches_writes());
  return removed;
}

std::uint32_t CortexM3::reg(Reg r) const {
  std::uint32_t v = core_.reg(r);
  // Unicorn leaves out the Thumb bit and knows nothing of the exception
  // number; both are ours.
  if (r == Reg::Xpsr) {
    v = (v & ~(xpsr::kExceptionNumber | xpsr::kThumb)) | (exceptions_.thumb() ? xpsr::kThumb : 0) |
        (static_cast<std::uint32_t>(nvic_.current()) & xpsr::kExceptionNumber);
  }
  return v;
}

void CortexM3::set_reg(Reg r, std::uint32_t value) {
  core_.set_reg(r, r == Reg::Pc ? value & ~1u : value);
  if (r == Reg::Pc) restart_fetch(value & ~1u);
  if (r == Reg::Xpsr) exceptions_.set_thumb(value & xpsr::kThumb);
  idle_.invalidate();
}

std::uint32_t CortexM3::read32(std::uint32_t address) const { return core_.load32(address).value_or(0); }

void CortexM3::write32(std::uint32_t address, std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  write_memory(address, bytes);
}

std::vector<std::uint8_t> CortexM3::read_memory(std::uint32_t address, std::size_t length) const {
  const std::uint8_t* p = core_.host(address, length);
  if (!p) throw std::out_of_range("read_memory outside flash and RAM: " + hex(address));
  return std::vector<std::uint8_t>(p, p + length);
}

void CortexM3::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  std::uint8_t* p = core_.host(address, bytes.size());
  if (!p) throw std::out_of_range("write_memory outside flash and RAM: " + hex(address));
  std::memcpy(p, bytes.data(), bytes.size());
  core_.code_changed(address, bytes.size());
  idle_.invalidate();
}

}  // namespace vboard
