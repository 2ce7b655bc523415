// tick_blink: TIM1 counts at 10 kHz and wraps every 2 s; each wrap toggles
// PB8 from the update interrupt. The main loop is empty.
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

    // The update event forced by the init left the flag set; without clearing
    // it the interrupt would fire at once instead of after the first period.
    __HAL_TIM_CLEAR_FLAG(&htim1, TIM_FLAG_UPDATE);
    HAL_TIM_Base_Start_IT(&htim1);

    for (;;) {
    }
}

extern "C" {

void MX_NVIC_Init(void) { board::set_up_interrupts(); }

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
    (void)htim;  // only TIM1 raises update interrupts here
    HAL_GPIO_TogglePin(GPIOB, GPIO_PIN_8);
}

}  // extern "C"
