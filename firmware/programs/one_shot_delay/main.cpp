// one_shot_delay: EXTI0 (a falling edge of PA0) starts TIM2, which counts
// 3 s at 10 kHz and stops by itself at its update event; that event's
// interrupt toggles PB8. A start while TIM2 counts changes nothing. main
// toggles PB15 every 500 ms.
#include "main.h"

#include "gpio.h"
#include "interrupts.h"
#include "tim.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_TIM2_Init();

    // The forced update events of the set-up left the update flag set. It is
    // cleared before EXTI0 is enabled: a press in between would otherwise
    // start TIM2 with the flag standing and toggle PB8 at once.
    __HAL_TIM_CLEAR_FLAG(&htim2, TIM_FLAG_UPDATE);
    MX_NVIC_Init();

    // The toggle is one store to BSRR of PB15 alone, so a PB8 toggle from the
    // TIM2 interrupt between its read and its write is never undone.
    for (;;) {
        HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_15);
        HAL_Delay(500);
    }
}

extern "C" {

void MX_NVIC_Init(void) { board::set_up_interrupts(); }

// Only line 0 is armed. On a running countdown the start changes nothing:
// the counter is neither restarted nor extended.
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) {
    (void)GPIO_Pin;
    HAL_TIM_Base_Start_IT(&htim2);
}

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
    if (htim->Instance == TIM2 && __HAL_TIM_GET_IT_SOURCE(htim, TIM_IT_UPDATE)) HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}

}  // extern "C"
