#include "cpu/exception_model.h"

#include "common/diagnostics.h"
#include "common/hex.h"
#include "core_peripherals/scb.h"

namespace vboard {

namespace {

Transition locked(std::string why) {
  Transition t;
  t.lockup = std::move(why);
  return t;
}

std::string name_of(int exception) { return std::string(exception_name(exception)); }

}  // namespace

ExceptionModel::ExceptionModel(Nvic& nvic, Scb& scb, Diagnostics& diagnostics, CoreAccess& core)
    : nvic_(nvic), scb_(scb), diagnostics_(diagnostics), core_(core) {}

void ExceptionModel::reset_registers() {
  static constexpr Reg kZeroed[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,      Reg::R5,      Reg::R6,
                                    Reg::R7, Reg::R8, Reg::R9,  Reg::R10, Reg::R11,     Reg::R12,     Reg::Primask,
                                    Reg::Basepri, Reg::Faultmask, Reg::Control};
  for (Reg r : kZeroed) core_.set_reg(r, 0);
  core_.set_reg(Reg::Lr, 0xFFFFFFFF);
  core_.set_reg(Reg::Xpsr, xpsr::kThumb);
  core_.set_reg(Reg::Sp, core_.load32(0).value_or(0) & ~3u);
  branch_to_handler(core_.load32(4).value_or(0));
}

namespace {
PriorityMasks as_masks(std::uint32_t primask, std::uint32_t faultmask, std::uint32_t basepri) {
  PriorityMasks m;
  m.primask = primask & 1;
  m.faultmask = faultmask & 1;
  m.basepri = static_cast<std::uint8_t>(basepri);
  return m;
}
}  // namespace

PriorityMasks ExceptionModel::masks() const {
  std::uint32_t primask, faultmask, basepri;
  core_.read_masks(primask, faultmask, basepri);
  return as_masks(primask, faultmask, basepri);
}

// Nothing pending is the common case: the masks are not read for it, nor
// when the pending one cannot pre-empt the active ones anyway (the masks only
// raise the execution priority); with none set it is taken.
int ExceptionModel::exception_to_take() const {
  if (held_) return 0;
  const int e = nvic_.highest_pending();
  if (e == 0) return 0;
  const int priority = nvic_.group_priority(nvic_.priority(e));
  if (priority >= nvic_.active_priority()) return 0;
  std::uint32_t primask, faultmask, basepri;
  core_.read_masks(primask, faultmask, basepri);
  if ((primask | faultmask | basepri) == 0) return e;
  return priority < nvic_.execution_priority(as_masks(primask, faultmask, basepri)) ? e : 0;
}

bool ExceptionModel::wakes_from_sleep() const {
  if (held_ || nvic_.highest_pending() == 0) return false;
  PriorityMasks m = masks();
  m.primask = false;
  return nvic_.exception_to_take(nvic_.execution_priority(m)) != 0;
}

std::optional<std::uint32_t> ExceptionModel::vector(int exception) const {
  return core_.load32(scb_.vtor() + 4 * static_cast<std::uint32_t>(exception));
}

std::optional<std::uint32_t> ExceptionModel::handler_of(int& exception) {
  if (const auto v = vector(exception)) return v;
  if (exception == exc::HardFault || execution_priority() <= -1) return std::nullopt;
  scb_.record_hard_fault(Scb::kVecttbl);
  exception = exc::HardFault;
  return vector(exc::HardFault);
}

void ExceptionModel::branch_to_handler(std::uint32_t vector) {
  core_.set_reg(Reg::Pc, vector & ~1u);
  thumb_ = vector & 1u;
}

Transition ExceptionModel::enter(int exception, std::uint32_t return_address) {
  // The frame's order: r0-r3, r12, lr, return address, xPSR; read with
  // xPSR in the place of the return address and sp (the stack in use: the
  // process stack in thread mode with CONTROL.SPSEL) in that of xPSR.
  std::uint32_t words[8];
  core_.read_frame(words);
  const std::uint32_t sp = words[7];
  std::uint32_t frame = sp - 32;
  const bool padded = scb_.stack_align() && (frame & 4);
  if (padded) frame -= 4;
  const std::uint32_t flags = words[6] & (xpsr::kFlags | xpsr::kIt);
  words[7] = flags | (thumb_ ? xpsr::kThumb : 0) | (padded ? xpsr::kStackPadded : 0) |
             (static_cast<std::uint32_t>(nvic_.current()) & xpsr::kExceptionNumber);
  words[6] = return_address & ~1u;
  if (!core_.store_words(frame, words, 8)) {
    return locked("exception frame for " + name_of(exception) + " outside RAM (SP " + hex(sp) + ")");
  }
  const int wanted = exception;
  const auto target = handler_of(exception);
  if (!target) return locked("vector of " + name_of(wanted) + " unreadable");
  const bool process = !nvic_.any_active() && (core_.reg(Reg::Control) & kSpsel);
  const std::uint32_t lr = nvic_.any_active() ? exc_return::kHandler
                           : process          ? exc_return::kThreadPsp
                                              : exc_return::kThread;
  nvic_.activate(exception);
  // SP first, on the stack the frame went to; then handler mode (the main
  // stack: CONTROL.SPSEL is 0 there, the return selects the stack again
  // from EXC_RETURN), outside any IT block.
  core_.enter_handler(frame, nvic_.current(), lr, *target & ~1u);
  thumb_ = *target & 1u;
  Transition t;
  t.cycles = kEntryCycles;
  return t;
}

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
  if (!valid_return(value)) {
    // The returning exception stays active; the stacked PC is EXC_RETURN.
    diagnostics_.report(Diagnostics::Kind::Warning,
                        "invalid exception return " + hex(value) + " from " + name_of(returning));
    scb_.record_usage_fault(Scb::kInvpc);
    return take_fault(exc::UsageFault, value);
  }
  nvic_.deactivate(returning);
  if (returning != exc::Nmi && core_.reg(Reg::Faultmask) != 0) core_.set_reg(Reg::Faultmask, 0);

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

Transition ExceptionModel::wake_on_exit(std::uint32_t value) {
  if (const int next = exception_to_take(); next != 0) return tail_chain(next, value);
  return unstack(value);
}

// The frame stays, and so does EXC_RETURN. `next`: what exception_to_take()
// gave.
Transition ExceptionModel::tail_chain(int next, std::uint32_t value) {
  const int wanted = next;
  const auto target = handler_of(next);
  if (!target) return locked("vector of " + name_of(wanted) + " unreadable");
  nvic_.activate(next);
  core_.set_reg(Reg::Xpsr, (core_.reg(Reg::Xpsr) & xpsr::kFlags) | xpsr::kThumb | static_cast<std::uint32_t>(next));
  core_.set_reg(Reg::Lr, value);
  branch_to_handler(*target);
  Transition t;
  t.cycles = kTailChainCycles;
  t.settled = next == wanted;
  return t;
}

Transition ExceptionModel::unstack(std::uint32_t value) {
  const bool process = value == exc_return::kThreadPsp;
  const std::uint32_t sp = core_.reg(process ? Reg::Psp : Reg::Sp);  // handler mode: Sp is the main stack
  std::uint32_t words[8];
  if (!core_.load_words(sp, words, 8)) return locked("exception frame outside RAM on return (SP " + hex(sp) + ")");
  // Thread mode takes its stack from EXC_RETURN; the mode (IPSR) is the
  // exception returned to, and SP is written last, on that stack.
  std::uint32_t control = core_.reg(Reg::Control);
  if (value != exc_return::kHandler) control = (control & ~kSpsel) | (process ? kSpsel : 0);
  words[6] &= ~1u;  // the return address, halfword-aligned
  core_.leave_handler(control, words,
                      (words[7] & (xpsr::kFlags | xpsr::kIt)) | xpsr::kThumb |
                          static_cast<std::uint32_t>(nvic_.current()),
                      sp + 32 + ((words[7] & xpsr::kStackPadded) ? 4 : 0));
  thumb_ = words[7] & xpsr::kThumb;
  Transition t;
  t.cycles = kReturnCycles;
  t.settled = true;
  return t;
}

Transition ExceptionModel::take_fault(int fault, std::uint32_t return_address) {
  const int target = nvic_.fault_target(fault, execution_priority());
  if (target == 0) return locked(name_of(fault) + " while unable to take HardFault");
  if (target == exc::HardFault && fault != exc::HardFault) scb_.record_hard_fault(Scb::kForced);
  return enter(target, return_address);
}

Transition ExceptionModel::invalid_state(std::uint32_t pc) {
  scb_.record_usage_fault(Scb::kInvstate);
  return take_fault(exc::UsageFault, pc);
}

Transition ExceptionModel::supervisor_call(std::uint32_t return_address) {
  if (nvic_.group_priority(nvic_.priority(exc::SVCall)) < execution_priority()) {
    nvic_.set_pending(exc::SVCall, true);
    return {};
  }
  if (execution_priority() <= -1) return locked("svc while unable to take HardFault");
  scb_.record_hard_fault(Scb::kForced);
  return take_fault(exc::HardFault, return_address);
}

}  // namespace vboard
