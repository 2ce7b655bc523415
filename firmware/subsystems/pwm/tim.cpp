// TIM4 PWM: counter at 72 MHz over 50000 counts, PWM mode 1, active high,
// compare preload on; compare values from the program's configuration.
#include "tim.h"

#include "clock_rates.h"
#include "main.h"
#include "program_config.h"

static_assert(pwm::valid(program::pwm), "compare values must fit the 16-bit compare registers");
static_assert(board::clock::kApb1TimerClock % (pwm::kPeriod + 1) == 0 &&
                  board::clock::kApb1TimerClock / (pwm::kPeriod + 1) == 1440,
              "TIM4's PWM cycle is 1.44 kHz at prescaler 0");

extern "C" {

TIM_HandleTypeDef htim4;

void MX_TIM4_Init(void) {
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    TIM_MasterConfigTypeDef sMasterConfig = {};
    TIM_OC_InitTypeDef sConfigOC = {};

    htim4.Instance = TIM4;
    htim4.Init.Prescaler = 0;
    htim4.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim4.Init.Period = pwm::kPeriod;
    htim4.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim4.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_ENABLE;
    if (HAL_TIM_Base_Init(&htim4) != HAL_OK) Error_Handler();

    sClockSourceConfig.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    if (HAL_TIM_ConfigClockSource(&htim4, &sClockSourceConfig) != HAL_OK) Error_Handler();

    if (HAL_TIM_PWM_Init(&htim4) != HAL_OK) Error_Handler();

    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim4, &sMasterConfig) != HAL_OK) Error_Handler();

    sConfigOC.OCMode = TIM_OCMODE_PWM1;
    sConfigOC.Pulse = program::pwm.channel3_pulse;
    sConfigOC.OCPolarity = TIM_OCPOLARITY_HIGH;
    sConfigOC.OCFastMode = TIM_OCFAST_DISABLE;
    if (HAL_TIM_PWM_ConfigChannel(&htim4, &sConfigOC, TIM_CHANNEL_3) != HAL_OK) Error_Handler();

    sConfigOC.Pulse = program::pwm.channel4_pulse;
    if (HAL_TIM_PWM_ConfigChannel(&htim4, &sConfigOC, TIM_CHANNEL_4) != HAL_OK) Error_Handler();

    // The pins pass to the timer only now, with both channel outputs still off.
    HAL_TIM_MspPostInit(&htim4);
}

// Called from inside HAL_TIM_Base_Init on the handle's first init.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* tim_baseHandle) {
    if (tim_baseHandle->Instance == TIM4) __HAL_RCC_TIM4_CLK_ENABLE();
}

// PB8 and PB9 in their default mapping to TIM4 channels 3 and 4.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* timHandle) {
    GPIO_InitTypeDef GPIO_InitStruct = {};
    if (timHandle->Instance == TIM4) {
        __HAL_RCC_GPIOB_CLK_ENABLE();
        GPIO_InitStruct.Pin = GPIO_PIN_8 | GPIO_PIN_9;
        GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
        GPIO_InitStruct.Pull = GPIO_NOPULL;
        GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_HIGH;
        HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
    }
}

}  // extern "C"
