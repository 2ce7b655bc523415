// Interrupt set-up and callbacks of the two interval timers, shared by
// twin_tick and twin_tick_output: the callbacks tell the timers apart by the
// handle's instance and the compare channels by its Channel.
#include "interrupts.h"
#include "main.h"
#include "tim.h"

extern "C" {

void MX_NVIC_Init(void) { board::set_up_interrupts(); }

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
    if (htim->Instance == TIM1) HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
    if (htim->Instance == TIM2) HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_10);
}

// Reports of other channels (twin_tick_output's channel 3) change nothing.
void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim) {
    if (htim->Instance == TIM1 && htim->Channel == HAL_TIM_ACTIVE_CHANNEL_1) HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_9);
    if (htim->Instance == TIM2 && htim->Channel == HAL_TIM_ACTIVE_CHANNEL_1) HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_11);
}

}  // extern "C"
