// Interrupt priorities and enables.
#include "hal/hal.h"

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    // AIRCR ignores writes without the key in its upper half.
    const uint32_t kept = SCB->AIRCR & ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    SCB->AIRCR = kept | SCB_AIRCR_VECTKEY | ((PriorityGroup & 7u) << SCB_AIRCR_PRIGROUP_Pos);
}

uint32_t HAL_NVIC_GetPriorityGrouping(void) {
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// The split between preemption and sub-priority is read back from AIRCR on each call, so the
// grouping must be set first; a later grouping change does not re-encode priorities already
// written.
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    const uint32_t level = hal::encode_priority(HAL_NVIC_GetPriorityGrouping(), PreemptPriority, SubPriority);
    cortex::write_priority(IRQn, level);
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    // Core exceptions have negative numbers and no NVIC enable bit, so a call with SysTick_IRQn
    // (-1) does nothing.
    if (IRQn >= 0) cortex::enable_irq(IRQn);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
    if (IRQn >= 0) cortex::disable_irq(IRQn);
}

void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn) {
    if (IRQn >= 0) cortex::set_pending_irq(IRQn);
}

}  // extern "C"
