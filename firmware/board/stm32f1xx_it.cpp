// Core exception handlers and the program's peripheral vector handlers: one
// for each BOARD_IRQ_<NAME> of the program's row (board_interrupts.h, written
// by the build, which also makes them the table of board::Config), every
// other vector staying on Default_Handler.
#include "stm32f1xx_it.h"

#include "main.h"
#include "program_config.h"

#if defined(BOARD_IRQ_TIM1_UP) || defined(BOARD_IRQ_TIM1_CC) || defined(BOARD_IRQ_TIM2)
#include "tim.h"
#endif
#if defined(BOARD_IRQ_RTC)
#include "rtc.h"
#endif

// The interrupts this file has a handler for.
inline constexpr uint64_t kHandlers = uint64_t{1} << TIM1_UP_IRQn | uint64_t{1} << TIM1_CC_IRQn |
                                      uint64_t{1} << TIM2_IRQn | uint64_t{1} << EXTI0_IRQn | uint64_t{1} << RTC_IRQn;

static_assert(board::valid_interrupts(program::board),
              "the program's interrupts: one twice, or a priority the grouping cannot hold");
static_assert((board::interrupt_mask(program::board) & ~kHandlers) == 0,
              "an interrupt of the program's row has no handler here: it would end in Default_Handler");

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

#if defined(BOARD_IRQ_EXTI0)
void EXTI0_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_0); }
#endif

#if defined(BOARD_IRQ_RTC)
void RTC_IRQHandler(void) {
    HAL_RTCEx_RTCIRQHandler(&hrtc);
    if constexpr (program::rtc.has_after_event()) program::rtc.after_event();
}
#endif

}  // extern "C"
