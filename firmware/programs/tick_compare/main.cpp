// tick_compare: TIM1 wraps every 2 s and toggles PB8; its channel 1 compares
// at count 4999 and toggles PB9 499.9 ms into every period.
#include "main.h"

#include "gpio.h"
#include "interrupts.h"
#include "tim.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_TIM1_Init();
    MX_NVIC_Init();

    // Flags left by the forced update events; cleared so the first events come one period late.
    __HAL_TIM_CLEAR_FLAG(&htim1, TIM_FLAG_UPDATE);
    __HAL_TIM_CLEAR_FLAG(&htim1, TIM_FLAG_CC1);
    HAL_TIM_Base_Start_IT(&htim1);
    HAL_TIM_OC_Start_IT(&htim1, TIM_CHANNEL_1);

    for (;;) {
    }
}

extern "C" {

void MX_NVIC_Init(void) { board::set_up_interrupts(); }

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
    (void)htim;  // only TIM1 runs
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}

void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim) {
    (void)htim;  // TIM1 channel 1 is the only compare source
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_9);
}

}  // extern "C"
