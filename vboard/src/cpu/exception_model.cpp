#include "cpu/exception_model.h"

#include "common/diagnostics.h"
#include "common/hex.h"

namespace vboard {

namespace {

std::string name_of(int exception) { return std::string(exception_name(exception)); }

}  // namespace

ExceptionModel::ExceptionModel(Nvic& nvic, Scb& scb, Diagnostics& diagnostics, ThumbCore& core)
    : nvic_(nvic), scb_(scb), diagnostics_(diagnostics), core_(core) {}

Transition ExceptionModel::locked(std::string why) {
  lockup_reason_ = std::move(why);
  Transition t;
  t.locked_up = true;
  return t;
}

Transition ExceptionModel::frame_lost(int exception, std::uint32_t sp) {
  return locked("exception frame for " + name_of(exception) + " outside RAM (SP " + hex(sp) + ")");
}

Transition ExceptionModel::return_frame_lost(std::uint32_t sp) {
  return locked("exception frame outside RAM on return (SP " + hex(sp) + ")");
}

Transition ExceptionModel::vector_lost(int exception) {
  return locked("vector of " + name_of(exception) + " unreadable");
}

void ExceptionModel::reset_registers() {
  static constexpr Reg kZeroed[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,      Reg::R5,      Reg::R6,
                                    Reg::R7, Reg::R8, Reg::R9,  Reg::R10, Reg::R11,     Reg::R12,     Reg::Primask,
                                    Reg::Basepri, Reg::Faultmask, Reg::Control};
  // Control and Xpsr are cleared before Sp is written: on a core that banks its stack pointer they
  // choose which stack Sp stands for.
  for (Reg r : kZeroed) core_.set_reg(r, 0);
  core_.set_reg(Reg::Lr, 0xFFFFFFFF);
  core_.set_reg(Reg::Xpsr, xpsr::kThumb);
  core_.set_reg(Reg::Sp, core_.load32(0).value_or(0) & ~3u);
  // An unreadable word 4 gives PC 0 with thumb_ clear, so the core does not lock up here but has
  // no instruction it can run.
  branch_to_handler(core_.load32(4).value_or(0));
}

bool ExceptionModel::wakes_from_sleep() const {
  if (held_ || nvic_.highest_pending() == 0) return false;
  // Only PRIMASK is lifted in this copy. BASEPRI and FAULTMASK still count, so an exception they
  // hold back does not end the sleep.
  PriorityMasks m = masks();
  m.primask = false;
  return nvic_.exception_to_take(nvic_.execution_priority(m)) != 0;
}

// The vector of `exception` could not be read.
std::optional<std::uint32_t> ExceptionModel::hard_fault_handler(int& exception) {
  if (exception == exc::HardFault || execution_priority() <= -1) return std::nullopt;
  scb_.record_hard_fault(Scb::kVecttbl);
  exception = exc::HardFault;
  return vector(exc::HardFault);
}

void ExceptionModel::branch_to_handler(std::uint32_t vector) {
  core_.r_[15] = vector & ~1u;
  core_.thumb_ = vector & 1u;
}

Transition ExceptionModel::enter(int exception, std::uint32_t return_address) {
  // The frame's order: r0-r3, r12, lr, return address, xPSR; on the stack in
  // use (the process stack in thread mode with CONTROL.SPSEL).
  ThumbCore& c = core_;
  const std::uint32_t sp = c.r_[13];
  std::uint32_t frame = sp - 32;
  const bool padded = (frame & 4) && scb_.stack_align();
  if (padded) frame -= 4;
  const bool nested = nvic_.any_active();
  const std::uint32_t words[8] = {
      c.r_[0], c.r_[1], c.r_[2], c.r_[3], c.r_[12], c.r_[14], return_address & ~1u,
      c.flags_and_it() | (c.thumb_ ? xpsr::kThumb : 0) | (padded ? xpsr::kStackPadded : 0) |
          (static_cast<std::uint32_t>(nvic_.current()) & xpsr::kExceptionNumber)};
  if (!c.store_frame(frame, words)) [[unlikely]]
    return frame_lost(exception, sp);
  const int wanted = exception;
  const auto target = handler_of(exception);
  if (!target) [[unlikely]]
    return vector_lost(wanted);
  const std::uint32_t lr = nested                          ? exc_return::kHandler
                           : (c.control_ & kSpsel) != 0 ? exc_return::kThreadPsp
                                                           : exc_return::kThread;
  nvic_.activate(exception);
  // SP first, on the stack the frame went to; then handler mode (the main
  // stack: CONTROL.SPSEL is 0 there, the return selects the stack again
  // from EXC_RETURN), outside any IT block.
  c.enter_handler(frame, exception, lr, *target & ~1u);
  c.thumb_ = *target & 1u;
  Transition t;
  t.cycles = kEntryCycles;
  return t;
}

// Called before the returning exception is deactivated, so the depth includes it: going back to a
// handler needs at least 2, a plain return to thread mode exactly 1.
bool ExceptionModel::valid_return(std::uint32_t value) const {
  switch (value) {
    case exc_return::kHandler:
      return nvic_.nesting_depth() > 1;
    case exc_return::kThread:
    case exc_return::kThreadPsp:
      return nvic_.nesting_depth() == 1 || scb_.nonbase_thread_enable();
    default:
      return false;
  }
}

Transition ExceptionModel::exception_return(std::uint32_t value) {
  const int returning = nvic_.current();
  if (!valid_return(value)) [[unlikely]] {
    // The returning exception stays active; the stacked PC is EXC_RETURN.
    diagnostics_.report(Diagnostics::Kind::Warning,
                        "invalid exception return " + hex(value) + " from " + name_of(returning));
    scb_.record_usage_fault(Scb::kInvpc);
    return take_fault(exc::UsageFault, value);
  }
  nvic_.deactivate(returning);
  if (returning != exc::Nmi) core_.faultmask_ = 0;

  // The masks stay as they are (FAULTMASK cleared above): what is taken or
  // not here holds after the return too.
  if (const int next = exception_to_take(); next != 0) return tail_chain(next, value);
  if (value != exc_return::kHandler && !nvic_.any_active() && scb_.sleep_on_exit()) {
    Transition t;
    t.sleep_on_exit = true;
    return t;
  }
  return unstack(value);
}

// Takes the same EXC_RETURN that exception_return() went to sleep with. The finished exception was
// checked and deactivated then, so only the last choice is made again.
Transition ExceptionModel::wake_on_exit(std::uint32_t value) {
  if (const int next = exception_to_take(); next != 0) return tail_chain(next, value);
  return unstack(value);
}

// The frame stays, and so does EXC_RETURN. `next`: what exception_to_take()
// gave.
Transition ExceptionModel::tail_chain(int next, std::uint32_t value) {
  const int wanted = next;
  const auto target = handler_of(next);
  if (!target) return vector_lost(wanted);
  nvic_.activate(next);
  // Handler mode to handler mode: the flags and the main stack stay; Thumb
  // state comes from the vector.
  core_.it_ = 0;
  core_.exception_ = static_cast<std::uint16_t>(next);
  core_.r_[14] = value;
  branch_to_handler(*target);
  Transition t;
  t.cycles = kTailChainCycles;
  t.settled = next == wanted;
  return t;
}

inline Transition ExceptionModel::unstack(std::uint32_t value) {
  ThumbCore& c = core_;
  const bool process = value == exc_return::kThreadPsp;
  const std::uint32_t sp = process ? c.psp_ : c.r_[13];  // handler mode: r13 is the main stack
  std::uint32_t words[8];
  if (!c.load_frame(sp, words)) [[unlikely]]
    return return_frame_lost(sp);
  // Thread mode takes its stack from EXC_RETURN; the mode (IPSR) is the
  // exception returned to, and SP is written last, on that stack.
  std::uint32_t control = c.control_;
  if (value != exc_return::kHandler) control = (control & ~kSpsel) | (process ? kSpsel : 0);
  words[6] &= ~1u;  // the return address, halfword-aligned
  c.leave_handler(control, words,
                  (words[7] & (xpsr::kFlags | xpsr::kIt | xpsr::kThumb)) |
                      static_cast<std::uint32_t>(nvic_.current()),
                  sp + 32 + ((words[7] & xpsr::kStackPadded) ? 4 : 0));
  Transition t;
  t.cycles = kReturnCycles;
  t.settled = true;
  return t;
}

Transition ExceptionModel::take_fault(int fault, std::uint32_t return_address) {
  const int target = nvic_.fault_target(fault, execution_priority());
  if (target == 0) return locked(name_of(fault) + " while unable to take HardFault");
  // FORCED marks a fault that was raised to HardFault, not one that was a HardFault from the
  // start.
  if (target == exc::HardFault && fault != exc::HardFault) scb_.record_hard_fault(Scb::kForced);
  return enter(target, return_address);
}

Transition ExceptionModel::invalid_state(std::uint32_t pc) {
  // The return address is `pc` itself, as the instruction there has not run.
  scb_.record_usage_fault(Scb::kInvstate);
  return take_fault(exc::UsageFault, pc);
}

Transition ExceptionModel::supervisor_call(std::uint32_t return_address) {
  // The priority must be strictly higher: an svc from a handler of SVCall's own group priority
  // fails 2 < 2 and becomes a HardFault. When it passes, SVCall is only pended here, and its entry
  // is left to exception_to_take().
  if (nvic_.group_priority(nvic_.priority(exc::SVCall)) < execution_priority()) {
    nvic_.set_pending(exc::SVCall, true);
    return {};
  }
  if (execution_priority() <= -1) return locked("svc while unable to take HardFault");
  // Recorded here because take_fault() is handed HardFault directly and would not see an
  // escalation.
  scb_.record_hard_fault(Scb::kForced);
  return take_fault(exc::HardFault, return_address);
}

}  // namespace vboard
