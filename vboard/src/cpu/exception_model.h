// Exception entry, return, tail-chaining and fault escalation of the
// Cortex-M3, on the interpreter's registers and memory (ThumbCore), read and
// written in place. Pending, active and priority state is the Nvic's; fault
// status the Scb's.
//
// Entry pushes the eight-word frame on the stack in use (8-byte aligned with
// CCR.STKALIGN, the padding noted in bit 9 of the stacked xPSR), sets LR to
// EXC_RETURN and PC to the vector. Return checks EXC_RETURN, tail-chains
// into the next exception that may run (the frame stays), or unstacks.
// With SCR.SLEEPONEXIT a return to thread mode leaves the frame stacked and
// the core asleep; the exception that wakes it is entered as a tail-chain.
//
// EPSR.T is the core's: entry takes it from bit 0 of the vector, return from
// the stacked xPSR, reset from the reset vector. Clear, the next instruction
// cannot run: invalid_state() takes the INVSTATE usage fault. A vector that
// cannot be read is a HardFault (HFSR.VECTTBL), lockup for HardFault's own.
// EXC_RETURN is checked as the architecture does (INVPC): a value that is
// not one of the three, a return to handler mode with nothing else active,
// a return to thread mode with other exceptions active unless
// CCR.NONBASETHRDENA.
//
// Thread mode runs on the process stack with CONTROL.SPSEL: entry from it
// stacks there and returns with EXC_RETURN 0xFFFFFFFD, which unstacks from
// it. The core's IPSR follows the exception in progress (xPSR writes).
//
// Not modelled: late arrival, lazy stacking; a frame that cannot be stacked or unstacked locks
// the core up instead of the stacking bus faults (STKERR, UNSTKERR).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core_peripherals/nvic.h"
#include "core_peripherals/scb.h"
#include "cpu/registers.h"
#include "cpu/thumb_core.h"

namespace vboard {

class Diagnostics;

namespace exc_return {
inline constexpr std::uint32_t kHandler = 0xFFFFFFF1;
inline constexpr std::uint32_t kThread = 0xFFFFFFF9;
inline constexpr std::uint32_t kThreadPsp = 0xFFFFFFFD;
// Branch targets from here up are EXC_RETURN values, not addresses.
inline constexpr std::uint32_t kFirst = 0xFFFFFFE0;
}  // namespace exc_return

// The outcome of one step of the exception model.
struct Transition {
  std::uint64_t cycles = 0;   // core cycles it took
  bool locked_up = false;     // the core locked up (ExceptionModel::lockup_reason() says why)
  bool sleep_on_exit = false; // returned to thread mode asleep, frame kept
  // A return (or wake on exit) that left no pending exception able to
  // pre-empt (unstacked with none able to, or tail-chained into the one
  // exception_to_take() gave): none can until something more becomes pending.
  bool settled = false;
};

class ExceptionModel {
 public:
  static constexpr std::uint32_t kSpsel = 2;  // CONTROL.SPSEL: thread mode on the process stack
  // Architectural timings in core cycles.
  static constexpr std::uint64_t kEntryCycles = 12;
  static constexpr std::uint64_t kReturnCycles = 10;
  static constexpr std::uint64_t kTailChainCycles = 6;

  ExceptionModel(Nvic& nvic, Scb& scb, Diagnostics& diagnostics, ThumbCore& core);

  // Registers after a reset: SP from word 0 of the vector table (through the
  // boot alias, VTOR being 0), low two bits cleared; PC from word 1.
  void reset_registers();

  // No exception entry (nor tail-chain) while held.
  void hold(bool held) { held_ = held; }
  bool held() const { return held_; }

  PriorityMasks masks() const {
    PriorityMasks m;
    m.primask = core_.primask_ & 1;
    m.faultmask = core_.faultmask_ & 1;
    m.basepri = static_cast<std::uint8_t>(core_.basepri_);
    return m;
  }
  int execution_priority() const { return nvic_.execution_priority(masks()); }
  // The pending exception that would pre-empt now, 0 if none (or held).
  // Nothing pending is the common case: the masks are not read for it, nor
  // when the pending one cannot pre-empt the active ones anyway (the masks
  // only raise the execution priority); with none set it is taken.
  int exception_to_take() const {
    if (held_) return 0;
    const int e = nvic_.highest_pending();
    if (e == 0) return 0;
    const int priority = nvic_.group_priority(nvic_.priority(e));
    if (priority >= nvic_.active_priority()) return 0;
    if ((core_.primask_ | core_.faultmask_ | core_.basepri_) == 0) return e;
    return priority < nvic_.execution_priority(masks()) ? e : 0;
  }
  // Whether WFI ends: a pending exception would pre-empt if PRIMASK were 0.
  // (With PRIMASK set the core then goes on after the WFI.)
  bool wakes_from_sleep() const;

  Transition enter(int exception, std::uint32_t return_address);
  Transition exception_return(std::uint32_t value);
  // Leaves a sleep on exit: tail-chains into the exception that woke the
  // core, or unstacks when none can be taken (PRIMASK).
  Transition wake_on_exit(std::uint32_t value);
  // A synchronous fault: its own handler when enabled and able to pre-empt,
  // HardFault otherwise; lockup when even HardFault cannot run.
  Transition take_fault(int fault, std::uint32_t return_address);
  // svc: pends SVCall when it can run now; otherwise a HardFault.
  Transition supervisor_call(std::uint32_t return_address);
  // EPSR.T and the fault when it is clear at `pc`.
  bool thumb() const { return core_.thumb_; }
  Transition invalid_state(std::uint32_t pc);
  // Why the last transition that locked up did.
  const std::string& lockup_reason() const { return lockup_reason_; }

 private:
  std::optional<std::uint32_t> vector(int exception) const {
    return core_.load32(scb_.vtor() + 4 * static_cast<std::uint32_t>(exception));
  }
  // The handler of `exception`, or HardFault's after a vector read fault
  // (VECTTBL); nullopt when even that cannot run.
  std::optional<std::uint32_t> handler_of(int& exception) {
    if (const auto v = vector(exception)) [[likely]]
      return v;
    return hard_fault_handler(exception);
  }
  [[gnu::cold, gnu::noinline]] std::optional<std::uint32_t> hard_fault_handler(int& exception);
  void branch_to_handler(std::uint32_t vector);
  bool valid_return(std::uint32_t value) const;
  Transition tail_chain(int next, std::uint32_t value);
  [[gnu::always_inline]] inline Transition unstack(std::uint32_t value);
  [[gnu::cold]] Transition locked(std::string why);
  // Lockup: the frame of `exception` cannot be stacked at `sp`; the frame
  // returned from cannot be unstacked from `sp`; the vector of `exception`
  // cannot be read.
  [[gnu::cold, gnu::noinline]] Transition frame_lost(int exception, std::uint32_t sp);
  [[gnu::cold, gnu::noinline]] Transition return_frame_lost(std::uint32_t sp);
  [[gnu::cold, gnu::noinline]] Transition vector_lost(int exception);

  Nvic& nvic_;
  Scb& scb_;
  Diagnostics& diagnostics_;
  ThumbCore& core_;
  bool held_ = false;
  std::string lockup_reason_;
};

}  // namespace vboard
