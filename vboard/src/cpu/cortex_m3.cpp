#include "cpu/cortex_m3.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bus/bus.h"
#include "common/clock_tree.h"
#include "common/diagnostics.h"
#include "common/hex.h"
#include "cpu/flash_timing.h"
#include "cpu/loop_liveness.h"
#include "cpu/thumb.h"
#include "cpu/thumb_execute.h"
#include "image/elf_image.h"
#include "time/scheduler.h"

namespace vboard {

using namespace memory_map;

CortexM3::CortexM3(Scheduler& scheduler, vboard::Bus& bus, Diagnostics& diagnostics, const ClockTree& clocks, CpuOptions options)
    : scheduler_(scheduler),
      bus_(bus),
      diagnostics_(diagnostics),
      clocks_(clocks),
      options_(options),
      nvic_registers_(nvic_, diagnostics),
      scb_(nvic_, diagnostics),
      systick_(scheduler, clocks, nvic_, diagnostics),
      core_(static_cast<ThumbCore::Bus&>(*this)),
      exceptions_(nvic_, scb_, diagnostics, core_),
      clock_(clocks.hclk_period(), scheduler.now()) {
  bus_.map(SysTick::kBase, 0x10, systick_);
  bus_.map(NvicRegisters::kBase, 0x400, nvic_registers_);
  bus_.map(Scb::kBase, 0x100, scb_);
  bus_.mark_unmodelled(kPpbBase, kPpbSize, "private peripheral bus");
  bus_.attach_memory(kRamBase, kRamSize, core_.ram());
  core_.set_cycle_counter(&cycles_);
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
  idle_.code_changed();
  retimed_ = Retimed{};
  reset();
}

void CortexM3::reset() { reset_core(); }

// ---- Between slices -------------------------------------------------------

Halt CortexM3::run_until(SimTime t) {
  if (scheduler_.now() > now()) clock_.anchor(scheduler_.now(), cycles_);  // time moved on while nothing ran
  halt_ = Halt{};
  resume_pc_ = core_.r_[15];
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

void CortexM3::take_pending_exceptions() { take_pending_exceptions(exceptions_.exception_to_take()); }

// `next`: the exception to take first, as exception_to_take() says now.
// Once it is entered the others pending cannot pre-empt it: only what the
// events of the entry's cycles pend is looked for.
inline void CortexM3::take_pending_exceptions(int next) {
  while (!locked_up_ && next != 0) {
    apply(exceptions_.enter(next, core_.r_[15]));
    if (!sync_events() && nvic_.current() == next) break;
    next = exceptions_.exception_to_take();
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

void CortexM3::fault(int fault, std::uint32_t return_address) { apply(exceptions_.take_fault(fault, return_address)); }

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

inline void CortexM3::apply(const Transition& t) {
  cycles_ += t.cycles;
  exception_cycles_ += t.cycles;
  core_.restart_fetch();
  if (t.cycles != 0) core_.clear_exclusive();  // entry, return and tail-chain clear the local monitor
  idle_.invalidate();
  if (t.locked_up) [[unlikely]] lockup(exceptions_.lockup_reason());
}

// The loop of a slice: instructions one after the other until the slice's
// end, a halt, or an outcome that needs the loop between slices. With a tap,
// a copy of the loop that tells it of each instruction.
void CortexM3::run_slice() {
  if (tap_ != nullptr) [[unlikely]]
    run_instructions<true>();
  else
    run_instructions<false>();
}

// What ThumbCore::run() asks of the board at each instruction boundary and
// instruction: the same as the loop below does for one.
struct CortexM3::LoopHooks {
  CortexM3& cpu;
  std::uint64_t stop() const { return cpu.stop_cycles_; }
  bool halt_requested() const { return cpu.halt_requested_.load(std::memory_order_relaxed); }
  std::uint32_t& prev_pc() { return cpu.prev_pc_; }
  bool quiet_at(std::uint32_t pc) const { return cpu.idle_.quiet_at(pc); }
  void backward_target(std::uint32_t pc) { cpu.at_backward_target(pc); }
  void before_store(const thumb::Instruction& ins) {
    if (cpu.idle_.verifying() && cpu.store_changes_memory(ins)) cpu.idle_.store_changed();
  }
  void instruction_starts(std::uint64_t cycles) { cpu.instr_start_cycles_ = cycles; }
  std::uint64_t& instructions() { return cpu.instructions_; }
  // The boundary at the slice's stop, as the loop below looks at it: true
  // when an exception was entered there (the core goes on in its handler).
  // Otherwise the instruction is left to the loop below, unless the slice
  // ends (stopped).
  bool stop_reached(std::uint32_t pc) {
    if (cpu.at_boundary(pc) == Next::Stop) {
      stopped = true;
      return false;
    }
    return cpu.core_.r_[15] != pc;
  }
  // A handler's return, carried out: true when the slice goes on from the
  // new PC, else it ends (stopped).
  bool exception_return(std::uint32_t exc_return) {
    stopped = cpu.after_return(exc_return) == Next::Stop;
    return !stopped;
  }
  // An IT block the core reached: its `it` (with the look at its boundary)
  // and the block's instructions as the loop below runs them. True when the
  // core goes on after it, else the slice ends (stopped).
  bool it_block() {
    do {
      if (cpu.one_instruction<false>() == Next::Stop) {
        stopped = true;
        return false;
      }
    } while (cpu.core_.in_it_block());
    return true;
  }
  bool stopped = false;
};

template <bool kTapped>
void CortexM3::run_instructions() {
  boundary_requested_ = false;
  // Between slices anything may have happened (a debugger at the bus, say).
  idle_.invalidate();
  start_slice();
  core_.set_traps(scb_.unaligned_trap(), scb_.div_0_trap());
  [[maybe_unused]] LoopHooks hooks{*this};
  for (;;) {
    if constexpr (!kTapped) {
      // The core runs what it can by itself; what it leaves (the first
      // instruction of a resumed run, single steps, msr, cps, the boundaries
      // that need a look) comes here, one instruction at a time; IT blocks
      // too, through LoopHooks::it_block without leaving the core's loop.
      if (!stepping_ && !resuming_) {
        const ThumbCore::RunEnd end = core_.run(hooks);
        if (hooks.stopped) return;
        if (!end.at_boundary) {
          if (outcome(core_.result(), end.pc) == Next::Stop) return;
          continue;
        }
      }
    }
    if (one_instruction<kTapped>() == Next::Stop) return;
  }
}

// One instruction of the loop above, with the look at its boundary (none
// inside an IT block): Stop when the slice ends.
template <bool kTapped>
CortexM3::Next CortexM3::one_instruction() {
  const std::uint32_t pc = core_.r_[15];
  if (!core_.in_it_block()) {
    // Instruction boundaries inside an IT block are not looked at: an IT
    // block runs whole.
    if (boundary_look_ || cycles_ >= stop_cycles_ || halt_requested_.load(std::memory_order_relaxed)) {
      if (at_boundary(pc) == Next::Stop) return Next::Stop;
      if (core_.r_[15] != pc) return Next::Run;  // an exception was entered
    }
    if (pc <= prev_pc_ && !idle_.quiet_at(pc)) {
      at_backward_target(pc);
      if (cycles_ >= stop_cycles_) return Next::Run;  // skipped to the stop: the boundary is looked at again
    }
    prev_pc_ = pc;
  }
  ThumbCore::Record* rec = core_.thumb_ ? core_.record(pc) : nullptr;
  if (rec == nullptr) return outcome(core_.fetch_fault(pc), pc);
  const thumb::Instruction& ins = rec->timing;
  if (ins.attention & (thumb::kStores | thumb::kSpecialKind)) {
    if (ins.stores) {
      if (core_.in_it_block()) {
        idle_.invalidate();  // conditional: not looked into
      } else if (idle_.verifying() && store_changes_memory(ins)) {
        idle_.store_changed();
      }
    }
    if (ins.writes_special) {
      special_registers_may_change();
      if (ins.kind == thumb::Kind::MayUnmask) request_boundary();
    }
  }
  instr_start_cycles_ = cycles_;
  if constexpr (kTapped) tap_->before(core_);
  const Outcome o = core_.execute(*rec, pc);  // adds its cycles to cycles_
  if constexpr (kTapped) tap_->after(core_, core_.result());
  instructions_ += core_.result().instructions;
  if (o == Outcome::Completed && core_.thumb_) [[likely]] return Next::Run;
  return outcome(core_.result(), pc);
}

// What an instruction's end other than plain completion means for the board.
CortexM3::Next CortexM3::outcome(const StepResult& r, std::uint32_t pc) {
  const std::uint32_t after = core_.r_[15];
  switch (r.outcome) {
    case Outcome::Completed:  // a branch cleared the Thumb bit
      diagnostics_.report(Diagnostics::Kind::Warning, "branch to ARM state (bit 0 clear) at " + hex(after));
      apply(exceptions_.invalid_state(after));
      return Next::Stop;
    case Outcome::Sev:
      return Next::Run;
    case Outcome::Wfi:
    case Outcome::Wfe:
      sleep_ = Sleep::Wfi;  // past the wfi/wfe, asleep until an exception wakes the core
      return Next::Stop;
    case Outcome::Svc:
      apply(exceptions_.supervisor_call(after));
      return Next::Stop;
    case Outcome::Bkpt:
      scb_.record_hard_fault(Scb::kDebugevt);
      fault(exc::HardFault, pc);
      return Next::Stop;
    case Outcome::ExceptionReturn:
      return after_return(r.address);
    case Outcome::Fault:
      break;
  }
  if (r.completed) {
    // Taken after the access completed (read as 0): the stacked PC is the
    // next instruction, as for an imprecise fault.
    scb_.record_bus_fault(r.address, true);
    diagnostics_.report(Diagnostics::Kind::BusFault,
                        "access to " + hex(r.address) + " hits no device (near PC " + hex(after) + ")");
    fault(exc::BusFault, after);
    return Next::Stop;
  }
  switch (r.cfsr_bit) {
    case Scb::kIaccviol:
    case Scb::kIbuserr:
      fetch_fault(r.address);
      break;
    case Scb::kPreciserr:
      scb_.record_bus_fault(r.address, true);
      diagnostics_.report(Diagnostics::Kind::BusFault, std::string(r.write ? "write to " : "read of ") +
                                                           hex(r.address) + " at PC " + hex(pc));
      fault(exc::BusFault, pc);
      break;
    case Scb::kInvstate:
      diagnostics_.report(Diagnostics::Kind::Warning, "execution in ARM state (Thumb bit clear) at PC " + hex(pc));
      apply(exceptions_.invalid_state(pc));
      break;
    case Scb::kNocp:
      usage_fault(Scb::kNocp, "coprocessor instruction", pc);
      break;
    case Scb::kDivbyzero:
      usage_fault(Scb::kDivbyzero, "divide by zero", pc);
      break;
    case Scb::kUnaligned:
      usage_fault(Scb::kUnaligned, "unaligned multiple or dual transfer", pc);
      break;
    default:
      usage_fault(Scb::kUndefinstr, "undefined instruction", pc);
      break;
  }
  return Next::Stop;
}

// A handler's return: carried out, and the slice goes on in what runs next
// unless something needs the loop between slices first.
CortexM3::Next CortexM3::after_return(std::uint32_t exc_return) {
  const Transition t = exceptions_.exception_return(exc_return);
  apply(t);
  if (t.sleep_on_exit) {
    sleep_ = Sleep::OnExit;
    sleep_exc_return_ = exc_return;
  }
  if (stepping_ || boundary_requested_ || sleep_ != Sleep::Awake || halt_requested_.load(std::memory_order_relaxed) ||
      halt_.reason != HaltReason::None || locked_up_)
    return Next::Stop;
  if (sync_events() || !t.settled) {
    if (reset_requested_ || halt_.reason != HaltReason::None || locked_up_) return Next::Stop;
    take_pending_exceptions();
  }
  return go_on_at_pc() ? Next::Run : Next::Stop;
}

// At the head of an idle loop: skips the iterations the slice holds. The
// core lands on the first boundary at or past the slice's stop when that is
// a head (always, for a loop of one instruction; for a longer one when an
// iteration ends right on the stop): there the slice ends as it would after
// running them. Otherwise it stops at the last head before the stop, and the
// rest of the way runs normally in the same slice, so it ends exactly where
// it would. The loop is looked for afresh afterwards.
//
// A branch to itself behaves the same whatever an event does, so its
// skipping goes on across the events that need nothing of the core.
void CortexM3::skip_idle_iterations(const IdleDetector::Loop& loop, bool self_branch) {
  if (loop.cycles > 0 && stop_cycles_ > cycles_) {
    skip_iterations_to_stop(loop);
    if (self_branch) skip_across_events(loop);
  }
  idle_.moved_on();
}

void CortexM3::skip_iterations_to_stop(const IdleDetector::Loop& loop) {
  const std::uint64_t to_stop = stop_cycles_ - cycles_;
  std::uint64_t k = to_stop / loop.cycles;
  if (loop.instructions == 1 && k * loop.cycles < to_stop && stop_cycles_ != CycleClock::kNeverCycles) ++k;
  cycles_ += k * loop.cycles;
  instructions_ += k * loop.instructions;
  fast_forwarded_ += k * loop.instructions;
}

void CortexM3::skip_across_events(const IdleDetector::Loop& loop) {
  while (cycles_ >= stop_cycles_ && scheduler_.next_event() != needed_core_ && events_need_nothing_at_head())
    skip_iterations_to_stop(loop);
}

// At the head of a branch to itself that has reached the slice's stop: runs
// the events due, as events_at_slice_end() would here, and says whether
// nothing needs the core, the slice's stop then moved on. When something
// does (or may), the core stays at this boundary, the events of it run: at
// the boundary events_at_slice_end() finds nothing more due and decides as
// it would have with them. Anything pending counts as needing the core
// (whether it can be taken is asked there, once).
// An event that needed the core once (a periodic interrupt, most often) is
// left to the slice's end from then on (skip_across_events() asks).
bool CortexM3::events_need_nothing_at_head() {
  const Scheduler::EventId first = scheduler_.next_event();
  if (boundary_look_ || tap_ || boundary_requested_ || halt_requested_.load(std::memory_order_relaxed) ||
      halt_.reason != HaltReason::None || locked_up_ || now() >= run_end_)
    return false;
  sync_events();
  if (events_end_slice() || nvic_.highest_pending() != 0 || halt_requested_.load(std::memory_order_relaxed)) {
    needed_core_ = first;
    return false;
  }
  stop_cycles_ = clock_.cycles_reaching(std::min(run_end_, scheduler_.next_due()), cycles_);
  return true;
}

// The checks at an instruction boundary that rarely find anything: the end
// of the slice, a halt, a breakpoint, a step. Stop when the instruction must
// not run now; Run with PC moved when an exception was entered in its place.
CortexM3::Next CortexM3::at_boundary(std::uint32_t pc) {
  if (cycles_ >= stop_cycles_) {
    switch (events_at_slice_end()) {
      case SliceEnd::Stop: return Next::Stop;
      case SliceEnd::Entered: return Next::Run;  // the handler's first instruction comes in place of this one
      case SliceEnd::GoOn: break;
    }
  }
  if (halt_requested_.load(std::memory_order_relaxed)) return Next::Stop;
  if (debug_.any_breakpoint() && core_.breakpoint_marked(pc) && !(resuming_ && pc == resume_pc_)) {
    halt_ = Halt{HaltReason::Breakpoint, pc, WatchAccess::Any};
    return Next::Stop;
  }
  resuming_ = false;
  update_boundary_look();
  if (stepping_) {
    if (stepped_) return Next::Stop;
    stepped_ = true;
  }
  return Next::Run;
}

// r0-r12, sp, lr and xPSR, as the idle detector compares them: leaves them in
// `held` and says whether they were there already, in the bits of `kept`.
inline bool CortexM3::refresh_loop_registers(IdleDetector::Registers& held, const IdleDetector::Registers& kept) const {
  // Gathered apart from `held`, then compared: a few wide loads, operations
  // and stores.
  IdleDetector::Registers now;
  std::memcpy(now.data(), core_.r_, 15 * sizeof(std::uint32_t));
  now[15] = core_.xpsr();
  return IdleDetector::take_registers(held, kept, now);
}

// At the target of a backward branch: looks for an idle loop there and skips
// its iterations.
void CortexM3::at_backward_target(std::uint32_t pc) {
  // Asked only when a loop is found, or found again at once.
  auto self_branch = [this, pc] { return thumb::is_branch_to_self(core_.fetch16(pc)); };
  // What the loop's iterations overwrite before reading it, and how
  // iterations from the head reached otherwise differ in their first fetch,
  // both kept: for a loop in flash (RAM may hold other code by the next look).
  const bool in_flash = memory_map::in_flash(pc);
  auto overwritten = [this, pc, in_flash]() -> std::uint32_t {
    if (!in_flash) return 0;
    return loop_liveness::overwritten_first(pc, [this](std::uint32_t a) { return core_.fetch16(a); });
  };
  auto retime = [this, pc, in_flash](std::uint64_t then, std::uint64_t now) {
    const unsigned wait_states = flash_ != nullptr ? flash_->wait_states() : 0;
    const bool prefetch = flash_ != nullptr && flash_->prefetch_buffer();
    Retimed& r = retimed_;
    if (!in_flash || r.pc != pc || r.then != then || r.now != now || r.wait_states != wait_states ||
        r.prefetch != prefetch)
      r = Retimed{pc, then, now, wait_states, prefetch, core_.cost_change(pc, then, now)};
    return r.change;
  };
  const auto loop = idle_.at_loop_head(
      pc, cycles_, instructions_, [this] { return core_.timing_key(); }, bus_accesses_,
      [this](IdleDetector::Registers& held, const IdleDetector::Registers& kept) {
        return refresh_loop_registers(held, kept);
      },
      self_branch, overwritten,
      retime);
  if (loop) {
    if (!stuck_reported_ && nvic_.current() != 0) check_stuck(*loop);
    if (options_.fast_forward && !debug_.any_watchpoint()) skip_idle_iterations(*loop, self_branch());
  }
}

// Whether the store about to run would change RAM, for the idle detector
// (other stores reach the bus, which tells it itself). A single store or a
// push/stm is compared with what RAM holds; a dual or exclusive store, or
// one of pc, counts as a change.
bool CortexM3::store_changes_memory(const thumb::Instruction& ins) {
  const std::uint32_t* r = core_.r_;
  if (ins.kind == thumb::Kind::Plain && ins.access == thumb::Access::Store && ins.rt != 15) {
    std::uint32_t address = r[ins.rn];
    address += ins.register_offset ? r[ins.rm] << ins.shift : static_cast<std::uint32_t>(ins.offset);
    const std::uint32_t value = r[ins.rt];
    const std::uint8_t* p = core_.host(address, ins.size);
    if (p == nullptr || address < kRamBase) return false;
    for (unsigned i = 0; i < ins.size; ++i)
      if (p[i] != static_cast<std::uint8_t>(value >> (8 * i))) return true;
    return false;
  }
  if (ins.kind == thumb::Kind::Multiple && !(ins.registers & 0x8000)) {
    std::uint32_t address = r[ins.rn] + static_cast<std::uint32_t>(ins.offset);
    const std::uint8_t* p = core_.host(address, 4u * ins.count);
    if (p == nullptr || address < kRamBase) return false;
    for (unsigned i = 0; i < 15; ++i) {
      if (!(ins.registers & (1u << i))) continue;
      if (std::memcmp(p, &r[i], 4) != 0) return true;
      p += 4;
    }
    return false;
  }
  return true;
}

// An msr or cps is about to run: an idle loop is looked for afresh (the
// loop registers leave the masks out).
void CortexM3::special_registers_may_change() { idle_.invalidate(); }

// The slice has reached the next event: runs what is due here, at this
// boundary, as the loop between slices would, and says how the slice goes on
// as a new one would start right here: at this instruction when nothing else
// is to be done first (no reset, no halt, no requested boundary, the run not
// over), or Entered when an event made an exception due, in its handler.
CortexM3::SliceEnd CortexM3::events_at_slice_end() {
  if (boundary_requested_ || stepping_ || halt_requested_.load(std::memory_order_relaxed) ||
      halt_.reason != HaltReason::None || locked_up_ || now() >= run_end_)
    return SliceEnd::Stop;
  sync_events();
  if (events_end_slice()) return SliceEnd::Stop;
  if (const int due = exceptions_.exception_to_take(); due != 0) {
    if (halt_requested_.load(std::memory_order_relaxed)) return SliceEnd::Stop;
    take_pending_exceptions(due);
    return go_on_at_pc() ? SliceEnd::Entered : SliceEnd::Stop;
  }
  stop_cycles_ = clock_.cycles_reaching(std::min(run_end_, scheduler_.next_due()), cycles_);
  // The core goes on from the instruction before: only time has moved on.
  idle_.moved_on();
  return SliceEnd::GoOn;
}

// After events ran: what they did ends the slice (a boundary, a reset or a
// halt asked for, lockup, the run over).
bool CortexM3::events_end_slice() const {
  return boundary_requested_ || reset_requested_ || halt_.reason != HaltReason::None || locked_up_ ||
         now() >= run_end_;
}

// After take_pending_exceptions() inside a slice: the slice goes on at PC
// as a new one would. When the loop between slices would do something else
// first (a fault before the fetch, lockup, the end of the run), the slice
// ends instead and the loop goes on from right after its own
// take_pending_exceptions(), as it would have.
inline bool CortexM3::go_on_at_pc() {
  const std::uint32_t pc = core_.r_[15];
  if (locked_up_ || now() >= run_end_ || !exceptions_.thumb() || execute_never(pc)) {
    exceptions_taken_in_slice_ = true;
    return false;
  }
  stop_cycles_ = clock_.cycles_reaching(std::min(run_end_, scheduler_.next_due()), cycles_);
  boundary_requested_ = false;
  start_slice();
  return true;
}

// A write or an event may have armed an earlier event or made an exception
// ready to be taken; a clock change or reset request ends the slice by itself.
inline void CortexM3::after_board_change() {
  stop_cycles_ = std::min(stop_cycles_, clock_.cycles_reaching(scheduler_.next_due(), cycles_));
  if (exceptions_.exception_to_take() != 0 || halt_requested_.load(std::memory_order_relaxed)) request_boundary();
}

// Brings the scheduler to the time of the current access, running what is
// due first, so every access sees the board as it is at that instant. Inline
// in the accesses; most find nothing due.
inline void CortexM3::sync_to_access() {
  const SimTime t = clock_.time_at(instr_start_cycles_);
  if (scheduler_.next_due() <= t) [[unlikely]] {
    run_events_to_access(t);
  } else {
    scheduler_.advance_to(t);
  }
}

void CortexM3::run_events_to_access(SimTime t) {
  run_events_until(t);
  idle_.invalidate();
  after_board_change();
}

// The board's events up to the core's time, but not past the end of the
// run: the last instruction may end a few cycles after it.
//
// A reset requested by an event (the reset pin) acts at that event's
// instant: the events after it wait, and the reset takes the core's time back
// from the end of its last instruction to that instant.
// Says whether any event was due.
bool CortexM3::sync_events() {
  const SimTime t = std::min(now(), run_end_);
  if (scheduler_.next_due() > t) {
    scheduler_.advance_to(t);
    return false;
  }
  idle_.moved_on();
  run_events_until(t);
  return true;
}

void CortexM3::run_events_until(SimTime t) {
  if (reset_requested_) {
    scheduler_.run_until(t);
    return;
  }
  while (scheduler_.run_earliest(t)) {
    if (reset_requested_) {
      reset_at_ = scheduler_.now();
      return;
    }
  }
  scheduler_.advance_to(t);
}

bool CortexM3::read(std::uint32_t address, unsigned size, std::uint32_t& value) {
  ++bus_accesses_;
  sync_to_access();
  bool depends_on_time = false;
  const auto v = bus_.read(address, size, depends_on_time);
  if (depends_on_time) idle_.invalidate();
  value = v.value_or(0);
  return v.has_value();
}

bool CortexM3::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  ++bus_accesses_;
  sync_to_access();
  idle_.invalidate();
  const bool answered = bus_.write(address, value, size);
  after_board_change();
  // CCR's traps may have changed (the SCB is on the private peripheral bus).
  if (address - kPpbBase < kPpbSize) core_.set_traps(scb_.unaligned_trap(), scb_.div_0_trap());
  return answered;
}

void CortexM3::loaded(std::uint32_t address, unsigned size, std::uint32_t value) {
  check_watch(address, size, WatchAccess::Read);
  if (tap_) tap_->loaded(address, size, value);
}

void CortexM3::stored(std::uint32_t address, unsigned size, std::uint32_t value) {
  check_watch(address, size, WatchAccess::Write);
  if (tap_) tap_->stored(address, size, value);
}

// The first watchpoint hit halts the run once the instruction is done.
void CortexM3::check_watch(std::uint32_t address, unsigned size, WatchAccess access) {
  if (halt_.reason != HaltReason::None || !debug_.hit(address, size, access)) return;
  halt_ = Halt{HaltReason::Watchpoint, address, access};
  request_boundary();
}

// ---- Stuck, lockup, reset -------------------------------------------------

// A handler in an idle loop that nothing can end: a branch to itself, or a
// loop at a priority no configurable exception can pre-empt. Called in a
// handler, while not yet reported.
void CortexM3::check_stuck(const IdleDetector::Loop& loop) {
  const int exception = nvic_.current();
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
  core_.it_ = 0;
  core_.clear_exclusive();
  core_.restart_fetch();
  core_.set_traps(scb_.unaligned_trap(), scb_.div_0_trap());
  sleep_ = Sleep::Awake;
  locked_up_ = false;
  lockup_report_.clear();
  stuck_reported_ = false;
  stuck_ = false;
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
  update_observer();
}

bool CortexM3::remove_watchpoint(Watchpoint w) {
  const bool removed = debug_.remove_watchpoint(w);
  update_observer();
  return removed;
}

std::uint32_t CortexM3::reg(Reg r) const {
  std::uint32_t v = core_.reg(r);
  // The exception number as the NVIC keeps it.
  if (r == Reg::Xpsr) {
    v = (v & ~xpsr::kExceptionNumber) | (static_cast<std::uint32_t>(nvic_.current()) & xpsr::kExceptionNumber);
  }
  return v;
}

void CortexM3::set_reg(Reg r, std::uint32_t value) {
  if (r == Reg::Xpsr) {
    // The exception number stays the NVIC's.
    value = (value & ~xpsr::kExceptionNumber) | static_cast<std::uint32_t>(nvic_.current());
  }
  core_.set_reg(r, value);
  if (r == Reg::Pc) core_.restart_fetch();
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
  idle_.code_changed();
  retimed_ = Retimed{};
}

}  // namespace vboard
