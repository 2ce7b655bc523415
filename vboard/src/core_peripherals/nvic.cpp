/*
 * Decides which exception the core takes next, from per-exception state and a stack of the active
 * ones. Interrupt lines and software requests both end in mark_pending(), which keeps a bit mask
 * beside the state so that the search visits just the pending ones. exception_to_take() compares
 * the winner with an execution priority that callers obtain from the active exceptions and the
 * masks. Both the winner and the active priority are cached, so code that changes enables,
 * priorities or nesting must invalidate or recompute them.
 */
#include "core_peripherals/nvic.h"

#include <algorithm>
#include <bit>

namespace vboard {

std::string_view exception_name(int exception) {
  static constexpr std::string_view kSystem[16] = {
      "Thread", "Reset", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault", "Reserved7",
      "Reserved8", "Reserved9", "Reserved10", "SVCall", "DebugMonitor", "Reserved13", "PendSV", "SysTick"};
  static constexpr std::string_view kIrq[kIrqCount] = {
      "WWDG", "PVD", "TAMPER", "RTC", "FLASH", "RCC", "EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4",
      "DMA1_Channel1", "DMA1_Channel2", "DMA1_Channel3", "DMA1_Channel4", "DMA1_Channel5", "DMA1_Channel6",
      "DMA1_Channel7", "ADC1_2", "USB_HP_CAN1_TX", "USB_LP_CAN1_RX0", "CAN1_RX1", "CAN1_SCE", "EXTI9_5",
      "TIM1_BRK", "TIM1_UP", "TIM1_TRG_COM", "TIM1_CC", "TIM2", "TIM3", "TIM4", "I2C1_EV", "I2C1_ER",
      "I2C2_EV", "I2C2_ER", "SPI1", "SPI2", "USART1", "USART2", "USART3", "EXTI15_10", "RTC_Alarm",
      "USBWakeUp"};
  // Exception 44 is IRQ 44 - 16 = 28, "TIM2".
  if (exception >= 0 && exception < exc::FirstIrq) return kSystem[exception];
  if (exception >= exc::FirstIrq && exception < kExceptionCount) return kIrq[exception - exc::FirstIrq];
  return "?";
}

Nvic::Nvic() { reset(); }

void Nvic::reset() {
  state_ = {};
  pending_mask_ = 0;
  nesting_ = {};
  depth_ = 0;
  prigroup_ = 0;
  state_[exc::Reset].priority = -3;
  state_[exc::Nmi].priority = -2;
  state_[exc::HardFault].priority = -1;
  highest_known_ = false;
  active_changed();
}

static bool valid_irq(int irqn) { return irqn >= 0 && irqn < kIrqCount; }

void Nvic::set_irq_level(int irqn, bool high) {
  if (!valid_irq(irqn)) return;
  State& s = state_[exc::FirstIrq + irqn];
  s.level = high;
  // A falling line leaves the pending bit set; activation or set_pending() clears it.
  if (high) mark_pending(exc::FirstIrq + irqn, true);
}

bool Nvic::irq_level(int irqn) const { return valid_irq(irqn) && state_[exc::FirstIrq + irqn].level; }

void Nvic::set_enabled(int irqn, bool enabled) {
  if (!valid_irq(irqn)) return;
  state_[exc::FirstIrq + irqn].enabled = enabled;
  highest_known_ = false;
}

bool Nvic::enabled(int irqn) const { return valid_irq(irqn) && state_[exc::FirstIrq + irqn].enabled; }

void Nvic::set_pending(int exception, bool pending) {
  if (!valid_exception(exception)) return;
  State& s = state_[exception];
  // A line that is still high keeps its interrupt pending.
  mark_pending(exception, pending || (exception >= exc::FirstIrq && s.level));
}

bool Nvic::pending(int exception) const { return valid_exception(exception) && state_[exception].pending; }
bool Nvic::active(int exception) const { return valid_exception(exception) && state_[exception].active; }

void Nvic::set_priority(int exception, std::uint8_t value) {
  if (!valid_exception(exception) || !configurable(exception)) return;
  state_[exception].priority = value & kPriorityMask;
  highest_known_ = false;
  // The exception may be active right now, so the cached active priority is recomputed too.
  active_changed();
}

void Nvic::set_fault_enabled(int fault, bool enabled) {
  // The cached winner stays valid here, because counts() ignores the enable of system exceptions.
  if (fault == exc::MemManage || fault == exc::BusFault || fault == exc::UsageFault) state_[fault].enabled = enabled;
}

bool Nvic::fault_enabled(int fault) const {
  return (fault == exc::MemManage || fault == exc::BusFault || fault == exc::UsageFault) && state_[fault].enabled;
}

// Each mask can only lower the number. PRIMASK gives 0, which still lets HardFault (-1) and NMI
// (-2) in; FAULTMASK gives -1 and leaves NMI.
static int apply_masks(int priority, const PriorityMasks& masks, const Nvic& nvic) {
  if (masks.faultmask) priority = std::min(priority, -1);
  if (masks.primask) priority = std::min(priority, 0);
  if (masks.basepri & kPriorityMask) priority = std::min(priority, nvic.group_priority(masks.basepri & kPriorityMask));
  return priority;
}

int Nvic::active_group_priority(int except) const {
  int priority = kNoPriority;
  // Scans the whole nesting, as a priority changed during a handler can make an outer exception
  // the most urgent. An `except` of 0 matches no entry.
  for (int i = 1; i <= depth_; ++i) {
    const int e = nesting_[i];
    if (e != except) priority = std::min(priority, group_priority(state_[e].priority));
  }
  return priority;
}

int Nvic::execution_priority_without(int except, const PriorityMasks& masks) const {
  return apply_masks(active_group_priority(except), masks, *this);
}

int Nvic::masked_priority(const PriorityMasks& masks) const { return apply_masks(kNoPriority, masks, *this); }

int Nvic::execution_priority(const PriorityMasks& masks) const {
  return apply_masks(active_priority_, masks, *this);
}

void Nvic::active_changed() { active_priority_ = active_group_priority(0); }

// Looks only at the pending ones (pending_mask_).
void Nvic::find_highest_pending() const {
  int best = 0;
  // Each step drops the lowest set bit. Bit 0 is never set, so 0 can mean "none".
  for (std::uint64_t left = pending_mask_; left != 0; left &= left - 1) {
    const int e = std::countr_zero(left);
    if (counts(e) && (best == 0 || comes_before(e, best))) best = e;
  }
  highest_ = best;
  highest_known_ = true;
}

int Nvic::exception_to_take(int execution_priority) const {
  const int e = highest_pending();
  // Sub-priority orders pending exceptions but never pre-empts: with PRIGROUP 5, a pending 0x50
  // has group 0x40 and does not interrupt an active 0x40.
  if (e != 0 && group_priority(state_[e].priority) < execution_priority) return e;
  return 0;
}

// Not the innermost one: taken out of the order, the others keep theirs.
void Nvic::remove_from_nesting(int exception) {
  for (int i = depth_; i >= 1; --i) {
    if (nesting_[i] != exception) continue;
    // Removing 30 from 20, 30, 40 moves 40 down a place and clears the last entry.
    std::copy(nesting_.begin() + i + 1, nesting_.begin() + depth_ + 1, nesting_.begin() + i);
    nesting_[depth_--] = 0;
    break;
  }
  active_changed();
}

int Nvic::fault_target(int fault, int execution_priority) const {
  // Under PRIMASK the execution priority is at most 0, so an enabled BusFault of priority 0 still
  // escalates to HardFault.
  if (fault_enabled(fault) && group_priority(state_[fault].priority) < execution_priority) return fault;
  if (execution_priority > -1) return exc::HardFault;
  return 0;
}

}  // namespace vboard
