// HAL initialisation and the millisecond tick.
#include "hal/hal.h"

extern "C" {

volatile uint32_t uwTick = 0;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
uint32_t uwTickPrio = 1u << __NVIC_PRIO_BITS;  // no valid priority until the tick runs

HAL_StatusTypeDef HAL_Init(void) {
    if constexpr (PREFETCH_ENABLE != 0) {
        __HAL_FLASH_PREFETCH_BUFFER_ENABLE();
    }
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    HAL_InitTick(TICK_INT_PRIORITY);
    HAL_MspInit();
    return HAL_OK;
}

// One SysTick interrupt per tick step, from the core clock the software believes in.
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
    const uint32_t count = SystemCoreClock / (1000u / static_cast<uint32_t>(uwTickFreq));
    if (count == 0u || count - 1u > SysTick_LOAD_RELOAD_Msk) return HAL_ERROR;
    SysTick->LOAD = count - 1u;
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;

    if (TickPriority >= (1u << __NVIC_PRIO_BITS)) return HAL_ERROR;
    HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0u);
    uwTickPrio = TickPriority;
    return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + static_cast<uint32_t>(uwTickFreq); }

uint32_t HAL_GetTick(void) { return uwTick; }

// Waits Delay + 1 tick steps counted from the entry reading, so the wait is
// never shorter than Delay ms however close the next tick is. The unsigned
// difference keeps this right across the 32-bit wrap.
void HAL_Delay(uint32_t Delay) {
    const uint32_t start = HAL_GetTick();
    uint32_t wait = Delay;
    if (wait < HAL_MAX_DELAY) wait += static_cast<uint32_t>(uwTickFreq);
    while (HAL_GetTick() - start < wait) {
    }
}

__attribute__((weak)) void HAL_MspInit(void) {}

}  // extern "C"
