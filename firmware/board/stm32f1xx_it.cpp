// Core exception handlers and the program's peripheral vector handlers.
#include "stm32f1xx_it.h"

#include "main.h"
#include "program_config.h"

#if defined(BOARD_IRQ_TIM1_UP) || defined(BOARD_IRQ_TIM1_CC) || defined(BOARD_IRQ_TIM2)
#include "tim.h"
#endif

extern "C" {

// No program raises these; returning resumes the interrupted code.
void NMI_Handler(void) {}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

// Faults stop the program for good without touching any peripheral.
void HardFault_Handler(void) {
    for (;;) {
    }
}
void MemManage_Handler(void) {
    for (;;) {
    }
}
void BusFault_Handler(void) {
    for (;;) {
    }
}
void UsageFault_Handler(void) {
    for (;;) {
    }
}

void SysTick_Handler(void) { HAL_IncTick(); }

#if defined(BOARD_IRQ_TIM1_UP)
void TIM1_UP_IRQHandler(void) { HAL_TIM_IRQHandler(&htim1); }
#endif

#if defined(BOARD_IRQ_TIM1_CC)
void TIM1_CC_IRQHandler(void) { HAL_TIM_IRQHandler(&htim1); }
#endif

#if defined(BOARD_IRQ_TIM2)
void TIM2_IRQHandler(void) { HAL_TIM_IRQHandler(&htim2); }
#endif

}  // extern "C"
