// dimmer_adjust: every 100 ms the keys are sampled once; a held PA0 raises
// PB8's compare value by 250 counts, a held PA1 lowers it. The compare
// register itself is the state: 0 .. 49750 in steps of 250.
#include "main.h"

#include "gpio.h"
#include "tim.h"

namespace {

constexpr uint32_t kStep = 250;         // 0.5 % of the 50000-count cycle
constexpr uint32_t kPassMs = 100;

bool pressed(uint16_t key) { return HAL_GPIO_ReadPin(GPIOA, key) == GPIO_PIN_RESET; }

}  // namespace

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_TIM4_Init();

    HAL_TIM_PWM_Start(&htim4, TIM_CHANNEL_3);
    HAL_TIM_PWM_Start(&htim4, TIM_CHANNEL_4);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_10, GPIO_PIN_SET);

    // With the compare preload on, a new value reaches the pin at the next
    // counter wrap, so every PWM cycle stays whole.
    for (;;) {
        if (pressed(GPIO_PIN_0)) {
            const uint32_t level = __HAL_TIM_GET_COMPARE(&htim4, TIM_CHANNEL_3);
            const uint32_t top = __HAL_TIM_GET_AUTORELOAD(&htim4);
            if (level <= top - kStep) __HAL_TIM_SET_COMPARE(&htim4, TIM_CHANNEL_3, level + kStep);
        }
        if (pressed(GPIO_PIN_1)) {
            const uint32_t level = __HAL_TIM_GET_COMPARE(&htim4, TIM_CHANNEL_3);
            if (level > kStep - 1) __HAL_TIM_SET_COMPARE(&htim4, TIM_CHANNEL_3, level - kStep);
        }
        HAL_Delay(kPassMs);
    }
}
