// The Cortex-M3 core of the STM32F103VB, put together from its pieces:
//   thumb_core       the interpreter: runs the instructions, charges their
//                    cycles and says how each ended
//   exception_model  exception entry, return, tail-chain, fault escalation
//   idle_detector    idle loops, skipped exactly to the next event
//   thumb, thumb_decode, decode_cache
//                    the encodings looked at before an instruction runs and
//                    their cycle costs, decoded once per address
//   cycle_clock      core cycles to virtual time
//   debug_points     a debugger's breakpoints and watchpoints
//   flash_timing     what FLASH_ACR tells the instruction fetch
// This class runs them in slices between the scheduler's events, takes
// exceptions between instructions (never inside an IT block), sleeps on
// wfi/wfe and SLEEPONEXIT, and turns the interpreter's outcomes into faults.
//
// Time: each instruction costs the cycles of the Cortex-M3 instruction
// timing table (thumb_decode.h: loads and stores 2, pipelined 1; ldm/stm/
// push/pop 1 + N; ldrd/strd 3; multiplies 1-4; divides 2-12 by their
// operands; a taken branch or other write to PC 1 + P), decoded once per
// address. Fetches from flash add the wait states of FLASH_ACR.LATENCY for
// each 64-bit flash line the core moves to, except the next line in
// sequence (or a branch into it) while the prefetch buffer (PRFTBE) is on;
// a literal load from flash adds them too. An IT block is charged whole at
// its IT: 1 plus its instructions' costs, taken or not. Exception entry
// (12), return (10) and tail-chaining (6) keep their architectural costs.
// Approximations: loads through a register from flash have no wait states,
// the prefetch buffer is always ready for the next line, fetches from RAM
// and the bus matrix cost nothing more, write-buffer and bus stalls are not
// modelled.
//
// Sleep: wfi and wfe end when a pending exception would pre-empt were
// PRIMASK clear (then it is taken, or with PRIMASK set the core goes on after
// the instruction); other events leave the core asleep. The event register
// of wfe/sev is not modelled: wfe sleeps like wfi.
//
// Faults of the core itself: undefined and coprocessor instructions
// (UNDEFINSTR, NOCP), a branch or vector or return into ARM state (INVSTATE),
// an unaligned ldm/stm/push/pop/ldrd/strd/ldrex/strex, or with
// CCR.UNALIGN_TRP an unaligned halfword or word load or store (UNALIGNED), sdiv/udiv
// by zero with CCR.DIV_0_TRP (DIVBYZERO), a fetch from an execute-never
// region (MemManage IACCVIOL: peripherals, devices, the system region), from
// nothing (IBUSERR), data accesses to nothing (PRECISERR with BFAR), bkpt
// without a debugger (HardFault DEBUGEVT). Each goes to its handler when
// enabled and able to pre-empt, else to HardFault (FORCED); lockup when
// HardFault cannot be taken. Not modelled: the MPU (MMFAR is never set).
//
// A system reset requested by the board (its reset pin) acts at its
// instant; SYSRESETREQ at the end of the instruction that wrote it.
//
// Not modelled: late arrival (a better exception arriving during entry is
// nested after it), lazy stacking. A bus fault
// from a register access that decodes to nothing is found while the
// instruction runs and taken after it (stacked PC = the next instruction).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_peripherals/nvic.h"
#include "core_peripherals/nvic_registers.h"
#include "core_peripherals/scb.h"
#include "core_peripherals/systick.h"
#include "cpu/cycle_clock.h"
#include "cpu/debug_points.h"
#include "cpu/exception_model.h"
#include "cpu/flash_timing.h"
#include "cpu/idle_detector.h"
#include "cpu/registers.h"
#include "cpu/thumb_core.h"
#include "time/scheduler.h"
#include "time/sim_time.h"

namespace vboard {

class Bus;
class ClockTree;
class Diagnostics;
class ElfImage;

struct CpuOptions {
  bool fast_forward = true;  // skip idle loops to the next event, exactly
};

// Why a run ended before its time, or a step ended.
// Lockup: the core locked up during the run (with halt_on_lockup set).
enum class HaltReason : std::uint8_t { None, Requested, Breakpoint, Watchpoint, Stepped, Lockup };
struct Halt {
  HaltReason reason = HaltReason::None;
  std::uint32_t address = 0;  // Breakpoint: the instruction; Watchpoint: the access; Lockup: the PC
  WatchAccess access = WatchAccess::Any;
};

// For tests: sees every instruction the board executes. before() with the
// core at the instruction, its data accesses as ThumbCore::Observer reports
// them, after() with how it ended (the core's state is then the one it left).
// What is not an instruction is not seen: exception entry, return's
// unstacking, sleeps, resets, idle-loop iterations skipped by fast-forward.
class InstructionTap : public ThumbCore::Observer {
 public:
  virtual void before(const ThumbCore& core) = 0;
  virtual void after(const ThumbCore& core, const StepResult& result) = 0;

 protected:
  ~InstructionTap() = default;
};

class CortexM3 final : private ThumbCore::Bus, private ThumbCore::Observer {
 public:
  static constexpr std::uint64_t kEntryCycles = ExceptionModel::kEntryCycles;
  static constexpr std::uint64_t kReturnCycles = ExceptionModel::kReturnCycles;
  static constexpr std::uint64_t kTailChainCycles = ExceptionModel::kTailChainCycles;

  static constexpr std::uint32_t kFlashBase = memory_map::kFlashBase;
  static constexpr std::uint32_t kFlashSize = memory_map::kFlashSize;
  static constexpr std::uint32_t kRamBase = memory_map::kRamBase;
  static constexpr std::uint32_t kRamSize = memory_map::kRamSize;

  // Maps the core's register blocks (NVIC, SCB, SysTick, debug storage) on
  // `bus` and marks the rest of the private peripheral bus unmodelled.
  CortexM3(Scheduler& scheduler, vboard::Bus& bus, Diagnostics& diagnostics, const ClockTree& clocks,
           CpuOptions options = {});
  ~CortexM3();
  CortexM3(const CortexM3&) = delete;
  CortexM3& operator=(const CortexM3&) = delete;

  // Copies the image's loadable segments into flash (by load address) and RAM,
  // then resets. Throws ImageError for a segment outside flash and RAM.
  void load(const ElfImage& image);
  // Core reset: NVIC, SCB, SysTick to reset state; SP from word 0 of the
  // vector table (low two bits cleared), PC from word 1.
  void reset();
  // The flash interface whose FLASH_ACR sets the fetch wait states; without
  // one flash has none.
  void set_flash_timing(const FlashTiming* flash) {
    core_.set_flash_timing(flash);
    flash_ = flash;
  }
  // Called on SYSRESETREQ after the core has reset itself, so the board can
  // reset the peripherals. Without it the request is reported.
  void on_system_reset(std::function<void()> callback);
  // The reset line pulled from outside the core (the board's reset pin): at the
  // next instruction boundary the core resets as for SYSRESETREQ and the
  // system-reset callback runs.
  void request_system_reset();

  // Executes and runs the scheduler's events in time order until `t`.
  // Returns Halt{} then; a breakpoint, watchpoint or request_halt() ends it
  // early, between two instructions, with time standing at now(). A run
  // starting on a breakpoint executes that instruction first. Locked up,
  // the board's events go on one at a time, and a halt request or a reset
  // is seen between any two of them.
  Halt run_until(SimTime t);
  // Executes exactly one instruction, or enters the exception that is due
  // (PC then on the handler's first instruction). An IT block is one step.
  // Asleep, time goes on to the next event, and an exception that wakes the
  // core is entered; a sleep that reaches `limit` ends there with Halt{},
  // as run_until(limit) would.
  Halt step(SimTime limit = kNever);
  // From any thread: the run in progress halts at the next boundary.
  void request_halt() { halt_requested_.store(true, std::memory_order_relaxed); }
  // For a debugger: a lockup ends the run in progress (HaltReason::Lockup),
  // so that it can be looked at where it happened.
  void halt_on_lockup(bool on) { halt_on_lockup_ = on; }
  // The lockup's report ("core locked up: ..."), empty when not locked up.
  const std::string& lockup_report() const { return lockup_report_; }
  // Drops a request that came too late for the run it was meant for.
  void cancel_halt_request() { halt_requested_.store(false, std::memory_order_relaxed); }
  // Instruction boundaries inside an IT block are not seen: a breakpoint
  // there is missed, a watchpoint hit there halts after the block. While a
  // watchpoint is set, idle loops are run in full instead of skipped.
  void add_breakpoint(std::uint32_t address) {
    debug_.add_breakpoint(address);
    core_.set_breakpoint(address, true);
    update_boundary_look();
  }
  bool remove_breakpoint(std::uint32_t address) {
    const bool removed = debug_.remove_breakpoint(address);
    if (!debug_.breakpoint_at(address)) core_.set_breakpoint(address, false);
    update_boundary_look();
    return removed;
  }
  void add_watchpoint(Watchpoint w);
  bool remove_watchpoint(Watchpoint w);
  // Null: none (the run loop without a tap is the one that runs).
  void set_instruction_tap(InstructionTap* tap) {
    tap_ = tap;
    update_observer();
  }
  SimTime now() const { return clock_.time_at(cycles_); }
  // No exception entry while held.
  void hold_interrupts(bool held) { exceptions_.hold(held); }

  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t cycles() const { return cycles_; }
  // Of cycles(): those of exception entry, return and tail-chaining.
  std::uint64_t exception_cycles() const { return exception_cycles_; }
  // Instructions of idle-loop iterations skipped by fast-forward (included
  // in instructions()).
  std::uint64_t fast_forwarded_instructions() const { return fast_forwarded_; }
  // True once the program is stuck for good (lockup, or an endless fault or
  // default handler); reported once through Diagnostics.
  bool stuck() const { return stuck_; }
  bool locked_up() const { return locked_up_; }
  // Asleep in wfi/wfe or on exit from a handler.
  bool asleep() const { return sleep_ != Sleep::Awake; }

  InterruptLines& interrupt_lines() { return nvic_; }
  Nvic& nvic() { return nvic_; }
  Scb& scb() { return scb_; }
  SysTick& systick() { return systick_; }

  // For tests and tools. Memory access reaches flash and RAM directly.
  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  std::uint32_t read32(std::uint32_t address) const;
  void write32(std::uint32_t address, std::uint32_t value);
  std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t length) const;
  void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

 private:
  enum class Sleep { Awake, Wfi, OnExit };
  // How the loop of a slice goes on after a boundary or an outcome.
  enum class Next { Run, Stop };

  // ThumbCore::Bus and ThumbCore::Observer (the latter only while a
  // watchpoint or the tap is set).
  bool read(std::uint32_t address, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t address, std::uint32_t value, unsigned size) override;
  void loaded(std::uint32_t address, unsigned size, std::uint32_t value) override;
  void stored(std::uint32_t address, unsigned size, std::uint32_t value) override;
  void check_watch(std::uint32_t address, unsigned size, WatchAccess access);
  bool wake_if_due();

  void run_slice();
  struct LoopHooks;
  template <bool kTapped>
  void run_instructions();
  template <bool kTapped>
  Next one_instruction();
  Next outcome(const StepResult& r, std::uint32_t pc);
  Next after_return(std::uint32_t exc_return);
  [[gnu::always_inline]] inline void apply(const Transition& t);
  void fault(int fault, std::uint32_t return_address);
  void take_pending_exceptions();
  [[gnu::always_inline]] inline void take_pending_exceptions(int next);
  bool fault_before_fetch();
  void usage_fault(std::uint32_t cfsr_bit, const std::string& what, std::uint32_t pc);
  void fetch_fault(std::uint32_t address);
  void sleep_until_woken(SimTime t);
  void sync_to_access();
  void run_events_to_access(SimTime t);
  bool sync_events();
  void run_events_until(SimTime t);
  void after_board_change();
  void request_boundary() {
    stop_cycles_ = 0;
    boundary_requested_ = true;
  }
  // A slice starting at the head of a loop found idle before (an interrupt
  // returned into it) has its first instruction looked at as a loop head:
  // one iteration from there can find the loop again.
  void start_slice() {
    idle_.moved_on();
    const std::uint32_t pc = core_.r_[15];
    prev_pc_ = idle_.found_before(pc) ? pc : 0;
  }
  enum class SliceEnd { Stop, GoOn, Entered };
  SliceEnd events_at_slice_end();
  bool events_end_slice() const;
  Next at_boundary(std::uint32_t pc);
  void at_backward_target(std::uint32_t pc);
  void special_registers_may_change();
  bool store_changes_memory(const thumb::Instruction& instruction);
  [[gnu::always_inline]] inline bool go_on_at_pc();
  void check_stuck(const IdleDetector::Loop& loop);
  void skip_idle_iterations(const IdleDetector::Loop& loop, bool self_branch);
  void skip_iterations_to_stop(const IdleDetector::Loop& loop);
  void skip_across_events(const IdleDetector::Loop& loop);
  bool events_need_nothing_at_head();
  void lockup(const std::string& why);
  std::string symbol_suffix(std::uint32_t pc) const;
  void reset_core();
  void system_reset();
  void update_observer() { core_.set_observer(debug_.any_watchpoint() || tap_ ? this : nullptr); }
  bool refresh_loop_registers(IdleDetector::Registers& held, const IdleDetector::Registers& kept) const;

  Scheduler& scheduler_;
  vboard::Bus& bus_;
  Diagnostics& diagnostics_;
  const ClockTree& clocks_;
  CpuOptions options_;
  Nvic nvic_;
  NvicRegisters nvic_registers_;
  Scb scb_;
  SysTick systick_;
  ThumbCore core_;
  ExceptionModel exceptions_;
  IdleDetector idle_;
  CycleClock clock_;
  std::unique_ptr<ElfImage> image_;
  std::function<void()> system_reset_callback_;

  std::uint64_t instructions_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t fast_forwarded_ = 0;
  std::uint64_t exception_cycles_ = 0;
  std::uint64_t bus_accesses_ = 0;  // register accesses, for the idle detector
  // The event whose run last needed the core at the end of a skipped iteration.
  Scheduler::EventId needed_core_ = Scheduler::kNone;
  // The last retiming of a loop head in flash (at_backward_target()): the same
  // head, timings and flash timing give the same answer.
  struct Retimed {
    std::uint32_t pc = 1;  // none
    std::uint64_t then = 0, now = 0;
    unsigned wait_states = 0;
    bool prefetch = false;
    std::int64_t change = 0;
  };
  Retimed retimed_;
  const FlashTiming* flash_ = nullptr;

  // The slice in progress.
  std::uint64_t stop_cycles_ = 0;         // ends at the first boundary at or past this
  bool boundary_requested_ = false;       // request_boundary() since the slice began
  std::uint64_t instr_start_cycles_ = 0;  // when the current instruction began
  std::uint32_t prev_pc_ = 0;             // to spot backward branches (see start_slice())
  bool exceptions_taken_in_slice_ = false;  // the slice ended right after entering them
  // Any of stepping_, resuming_ or a breakpoint: the loop looks at the
  // boundary (updated wherever one of them changes).
  bool boundary_look_ = false;
  void update_boundary_look() { boundary_look_ = stepping_ || resuming_ || debug_.any_breakpoint(); }
  bool stepping_ = false;  // step(): stop at the second boundary
  bool stepped_ = false;

  // Between slices.
  SimTime run_end_ = kNever;  // run_until's `t`
  Sleep sleep_ = Sleep::Awake;
  std::uint32_t sleep_exc_return_ = 0;  // Sleep::OnExit: the EXC_RETURN to resume with
  bool reset_requested_ = false;
  std::optional<SimTime> reset_at_;  // requested by an event at this instant
  bool locked_up_ = false;  // lockup: the core executes nothing more
  bool halt_on_lockup_ = false;
  std::string lockup_report_;
  bool stuck_ = false;
  bool stuck_reported_ = false;

  InstructionTap* tap_ = nullptr;

  // Debugger.
  DebugPoints debug_;
  Halt halt_;
  std::atomic<bool> halt_requested_{false};
  std::uint32_t resume_pc_ = 0;  // a breakpoint here does not stop the first instruction
  bool resuming_ = false;
};

}  // namespace vboard
