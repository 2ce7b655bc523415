// The exception model of the core: pending, active and priority state of every
// exception, priority grouping and the choice of the exception to take. Its
// register block at 0xE000E100 is NvicRegisters (nvic_registers.h).
//
// Priorities are ints: -3 (Reset), -2 (NMI), -1 (HardFault) are fixed; the
// others are the 8-bit field with only its upper four bits implemented. Lower
// wins. kNoPriority stands for "thread mode, nothing masked".
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "common/interrupt_lines.h"

namespace vboard {

namespace exc {
inline constexpr int Reset = 1;
inline constexpr int Nmi = 2;
inline constexpr int HardFault = 3;
inline constexpr int MemManage = 4;
inline constexpr int BusFault = 5;
inline constexpr int UsageFault = 6;
inline constexpr int SVCall = 11;
inline constexpr int DebugMonitor = 12;
inline constexpr int PendSV = 14;
inline constexpr int SysTick = 15;
inline constexpr int FirstIrq = 16;
}  // namespace exc

inline constexpr int kIrqCount = 43;
inline constexpr int kExceptionCount = exc::FirstIrq + kIrqCount;
inline constexpr int kNoPriority = 256;
inline constexpr std::uint8_t kPriorityMask = 0xF0;  // four implemented bits

std::string_view exception_name(int exception);

// The core's masking registers, read from the CPU at each decision point.
struct PriorityMasks {
  bool primask = false;
  bool faultmask = false;
  std::uint8_t basepri = 0;  // 0: no masking
};

class Nvic : public InterruptLines {
 public:
  Nvic();
  void reset();

  // Peripheral interrupt lines (levels). A high line pends its interrupt.
  void set_irq_level(int irqn, bool high) override;
  bool irq_level(int irqn) const;

  void set_enabled(int irqn, bool enabled);
  bool enabled(int irqn) const;

  // Any exception number 1..kExceptionCount-1.
  void set_pending(int exception, bool pending);
  bool pending(int exception) const;
  bool active(int exception) const;

  // Sets a configurable priority; the low four bits are dropped.
  void set_priority(int exception, std::uint8_t value);
  int priority(int exception) const {
    return valid_exception(exception) ? state_[exception].priority : kNoPriority;
  }

  // AIRCR.PRIGROUP (0..7): bits [PRIGROUP:0] of a priority are sub-priority.
  void set_prigroup(unsigned prigroup) {
    prigroup_ = prigroup & 7;
    active_changed();
  }
  unsigned prigroup() const { return prigroup_; }
  int group_priority(int priority) const {
    if (priority < 0 || priority >= kNoPriority) return priority;
    const int sub_mask = (2 << prigroup_) - 1;  // bits [PRIGROUP:0]
    return priority & ~sub_mask & 0xFF;
  }

  // SHCSR enables of the separate fault handlers.
  void set_fault_enabled(int fault, bool enabled);
  bool fault_enabled(int fault) const;

  // Execution priority: the highest group priority among active exceptions,
  // lowered further by PRIMASK (0), FAULTMASK (-1) and BASEPRI.
  int execution_priority(const PriorityMasks& masks) const;
  // The same without masks: that of the active exceptions alone.
  int active_priority() const { return active_priority_; }
  // Execution priority ignoring `except` among the active ones (the one about
  // to return), for the tail-chain decision.
  int execution_priority_without(int except, const PriorityMasks& masks) const;

  // The priority below which exceptions are masked by `masks` alone.
  int masked_priority(const PriorityMasks& masks) const;

  // Highest-priority pending enabled exception (priority, then sub-priority,
  // then number), 0 if none. This is ICSR.VECTPENDING. Kept from one call to
  // the next until pending, enabled or priority state changes.
  int highest_pending() const {
    if (!highest_known_) find_highest_pending();
    return highest_;
  }
  // The pending exception that pre-empts `execution_priority`, or 0.
  int exception_to_take(int execution_priority) const;

  // The innermost active exception (ICSR.VECTACTIVE), 0 in thread mode.
  int current() const { return nesting_[depth_]; }
  int nesting_depth() const { return depth_; }
  bool any_active() const { return depth_ != 0; }

  // Exception entry: pending -> active.
  void activate(int exception) {
    if (!valid_exception(exception)) return;
    State& s = state_[exception];
    mark_pending(exception, false);
    s.active = true;
    nesting_[++depth_] = static_cast<std::uint8_t>(exception);
    active_priority_ = std::min(active_priority_, group_priority(s.priority));
  }
  // Exception return: no longer active; an interrupt whose line is still high
  // becomes pending again.
  void deactivate(int exception) {
    if (!valid_exception(exception)) return;
    State& s = state_[exception];
    s.active = false;
    if (depth_ != 0 && nesting_[depth_] == exception) [[likely]] {
      --depth_;  // the innermost one returning
      active_priority_ = depth_ == 0 ? kNoPriority : active_group_priority(0);
    } else {
      remove_from_nesting(exception);
    }
    if (exception >= exc::FirstIrq && s.level) mark_pending(exception, true);
  }

  // Which fault handler takes a fault of kind `fault` (MemManage, BusFault,
  // UsageFault) at `execution_priority`: the fault itself when enabled and
  // able to pre-empt, HardFault otherwise (escalation); 0 when even HardFault
  // cannot run (lockup).
  int fault_target(int fault, int execution_priority) const;

 private:
  static constexpr bool valid_exception(int e) { return e > 0 && e < kExceptionCount; }
  struct State {
    bool pending = false;
    bool active = false;
    bool enabled = false;  // interrupts (NVIC) and faults (SHCSR)
    bool level = false;    // interrupt line
    int priority = 0;
  };
  static bool configurable(int exception) { return exception >= exc::MemManage; }

  // Whether pending `e` may be taken: a system exception always, an
  // interrupt while enabled.
  bool counts(int e) const { return e < exc::FirstIrq || state_[e].enabled; }
  // Whether pending `e` is taken before pending `other`: a lower priority
  // value, or the same and a lower number.
  bool comes_before(int e, int other) const {
    const int p = state_[e].priority, q = state_[other].priority;
    return p < q || (p == q && e < other);
  }
  // Sets the pending bit of `exception` and its bit in pending_mask_.
  // Pending one, the highest known stays known: the new one takes its place
  // when it comes before it. Clearing one that is not the highest (or the
  // last one) leaves the highest known.
  void mark_pending(int exception, bool pending) {
    State& s = state_[exception];
    s.pending = pending;
    const std::uint64_t bit = std::uint64_t{1} << exception;
    if (pending) {
      pending_mask_ |= bit;
      if (highest_known_ && counts(exception) && (highest_ == 0 || comes_before(exception, highest_)))
        highest_ = exception;
      return;
    }
    pending_mask_ &= ~bit;
    if (exception == highest_) {
      highest_known_ = pending_mask_ == 0;
      highest_ = 0;
    }
  }
  void find_highest_pending() const;
  void remove_from_nesting(int exception);
  // The highest group priority among the active exceptions but `except` (0:
  // all of them).
  int active_group_priority(int except) const;
  // The active exceptions or their priorities changed.
  void active_changed();

  std::array<State, kExceptionCount> state_{};
  std::uint64_t pending_mask_ = 0;  // bit e: state_[e].pending
  static_assert(kExceptionCount <= 64, "one bit per exception");
  // The active exceptions in the order they were entered, from nesting_[1]
  // to nesting_[depth_]; nesting_[0] is 0 (thread mode). Each is active once
  // at most.
  std::array<std::uint8_t, kExceptionCount + 1> nesting_{};
  int depth_ = 0;
  unsigned prigroup_ = 0;
  int active_priority_ = kNoPriority;  // highest group priority among nesting_
  mutable int highest_ = 0;            // highest_pending(), while highest_known_
  mutable bool highest_known_ = false;
};

}  // namespace vboard
