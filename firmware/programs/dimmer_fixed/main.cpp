// dimmer_fixed: after set-up the timer alone produces both waveforms; the
// processor only runs the tick.
#include "main.h"

#include "gpio.h"
#include "tim.h"

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_TIM4_Init();

    HAL_TIM_PWM_Start(&htim4, TIM_CHANNEL_3);  // counter starts here
    HAL_TIM_PWM_Start(&htim4, TIM_CHANNEL_4);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_10, GPIO_PIN_SET);

    for (;;) {
    }
}
