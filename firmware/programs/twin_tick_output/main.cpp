// twin_tick_output: twin_tick (interrupt set-up and callbacks in subsystems/twin_timers) plus
// TIM1 channel 3, which toggles its complementary output CH3N on PB15 in
// hardware at the same count as channel 1.
#include "main.h"

#include "gpio.h"
#include "tim.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_TIM1_Init();
    MX_TIM2_Init();
    MX_NVIC_Init();

    __HAL_TIM_CLEAR_FLAG(&htim1, TIM_FLAG_UPDATE);
    __HAL_TIM_CLEAR_FLAG(&htim1, TIM_FLAG_CC1);
    __HAL_TIM_CLEAR_FLAG(&htim1, TIM_FLAG_CC3);
    HAL_TIM_Base_Start_IT(&htim1);
    HAL_TIM_OC_Start_IT(&htim1, TIM_CHANNEL_1);      // also sets the main output enable
    HAL_TIMEx_OCN_Start_IT(&htim1, TIM_CHANNEL_3);   // CH3N on PB15

    __HAL_TIM_CLEAR_FLAG(&htim2, TIM_FLAG_UPDATE);
    __HAL_TIM_CLEAR_FLAG(&htim2, TIM_FLAG_CC1);
    HAL_TIM_Base_Start_IT(&htim2);
    HAL_TIM_OC_Start_IT(&htim2, TIM_CHANNEL_1);

    for (;;) {
    }
}
