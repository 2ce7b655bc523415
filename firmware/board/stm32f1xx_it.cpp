// Core exception handlers and the program's peripheral vector handlers.
#include "stm32f1xx_it.h"

#include "main.h"
#include "program_config.h"

#if defined(BOARD_IRQ_TIM1_UP) || defined(BOARD_IRQ_TIM1_CC) || defined(BOARD_IRQ_TIM2)
#include "tim.h"
#endif
#if defined(BOARD_IRQ_RTC)
#include "rtc.h"
#endif

namespace {

// Interrupts with a handler below, one bit per interrupt number.
constexpr uint64_t kHandled = 0
#if defined(BOARD_IRQ_TIM1_UP)
    | uint64_t{1} << TIM1_UP_IRQn
#endif
#if defined(BOARD_IRQ_TIM1_CC)
    | uint64_t{1} << TIM1_CC_IRQn
#endif
#if defined(BOARD_IRQ_TIM2)
    | uint64_t{1} << TIM2_IRQn
#endif
#if defined(BOARD_IRQ_EXTI0)
    | uint64_t{1} << EXTI0_IRQn
#endif
#if defined(BOARD_IRQ_RTC)
    | uint64_t{1} << RTC_IRQn
#endif
    ;

constexpr uint64_t kEnabled = board::interrupt_mask(program::board);

static_assert(board::valid_interrupts(program::board),
              "program::board.interrupts: an interrupt twice, or a priority the grouping cannot hold");
static_assert((kEnabled & ~kHandled) == 0,
              "an interrupt in program::board.interrupts has no BOARD_IRQ_ handler: it would end in Default_Handler");
static_assert((kHandled & ~kEnabled) == 0,
              "a BOARD_IRQ_ handler is defined for an interrupt missing from program::board.interrupts");

}  // namespace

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
