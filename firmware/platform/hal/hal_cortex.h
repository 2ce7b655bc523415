// Interrupt controller: priority grouping, priorities, enables.
#pragma once

#include "hal/hal_def.h"

// PRIGROUP values: group N gives N bits of preemption priority.
inline constexpr uint32_t NVIC_PRIORITYGROUP_0 = 7u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_1 = 6u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_2 = 5u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_3 = 4u;
inline constexpr uint32_t NVIC_PRIORITYGROUP_4 = 3u;

extern "C" {
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
uint32_t HAL_NVIC_GetPriorityGrouping(void);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);
// Marks the interrupt pending, as if its peripheral had raised it.
void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn);
}

namespace hal {

// The priority level (0..15) of a (preempt, sub) pair under `group`: the
// preemption part fills the upper bits, the sub-priority the rest; bits that
// do not fit are dropped.
constexpr uint32_t encode_priority(uint32_t group, uint32_t preempt, uint32_t sub) {
    const uint32_t g = group & 7u;
    const uint32_t preempt_bits = (7u - g) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7u - g;
    const uint32_t sub_bits = (g + __NVIC_PRIO_BITS) > 7u ? g + __NVIC_PRIO_BITS - 7u : 0u;
    return ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
}

static_assert(encode_priority(NVIC_PRIORITYGROUP_1, 0, 1) == 0x1);
static_assert(encode_priority(NVIC_PRIORITYGROUP_1, 1, 1) == 0x9);
static_assert(encode_priority(NVIC_PRIORITYGROUP_1, 3, 9) == 0x9);
static_assert(encode_priority(NVIC_PRIORITYGROUP_4, 5, 3) == 0x5);
static_assert(encode_priority(NVIC_PRIORITYGROUP_4, 17, 0) == 0x1);

}  // namespace hal
