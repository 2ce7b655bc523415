// TIM2 driven by key PA0, in one of two set-ups:
//  - key counter: PA0 is the external trigger input, the counter counts its
//    filtered falling edges centre-aligned between 0 and 50; nothing else is
//    on the input path;
//  - one pulse: internal 10 kHz count over 30000 counts, stopped by the
//    update event 3 s after each start; the key reaches it through EXTI0.
#include "tim.h"

#include "clock_rates.h"
#include "main.h"
#include "program_config.h"

namespace {

using key_timer::Tim2Setup;
constexpr Tim2Setup kSetup = program::key_timer.tim2;

// Key counter: the strongest ETR filter, sampling at the timer clock / 4 / 32
// and needing 8 equal samples: a level counts after about 14.2 us.
constexpr uint32_t kTurningPoint = 50;
constexpr uint32_t kKeyFilter = 15;

// One pulse: 100 us counts, the update event 30000 counts after the start.
constexpr uint32_t kPrescaler = 7199;
constexpr uint32_t kPulsePeriod = 29999;

static_assert(board::clock::divides_exactly(board::clock::kApb1TimerClock, kPrescaler) &&
                  board::clock::count_rate(board::clock::kApb1TimerClock, kPrescaler) == 10'000,
              "TIM2 counts at 10 kHz in one-pulse mode");
static_assert(kPulsePeriod + 1 == 3 * 10'000, "the countdown lasts 3 s");
static_assert(board::clock::kApb1TimerClock / 4 / 32 == 562'500, "the key filter samples at 562.5 kHz");

// A handler for TIM2 only makes sense where TIM2 raises interrupts.
#if defined(BOARD_IRQ_TIM2)
static_assert(kSetup == Tim2Setup::one_pulse, "the key counter raises no TIM2 interrupt");
#endif

void init_key_counter() {
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    TIM_MasterConfigTypeDef sMasterConfig = {};

    htim2.Instance = TIM2;
    htim2.Init.Prescaler = 0;
    htim2.Init.CounterMode = TIM_COUNTERMODE_CENTERALIGNED1;
    htim2.Init.Period = kTurningPoint;
    htim2.Init.ClockDivision = TIM_CLOCKDIVISION_DIV4;
    htim2.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    if (HAL_TIM_Base_Init(&htim2) != HAL_OK) Error_Handler();

    // Inverted: the falling edge of PA0, a press, is the counting edge.
    sClockSourceConfig.ClockSource = TIM_CLOCKSOURCE_ETRMODE2;
    sClockSourceConfig.ClockPolarity = TIM_CLOCKPOLARITY_INVERTED;
    sClockSourceConfig.ClockPrescaler = TIM_CLOCKPRESCALER_DIV1;
    sClockSourceConfig.ClockFilter = kKeyFilter;
    if (HAL_TIM_ConfigClockSource(&htim2, &sClockSourceConfig) != HAL_OK) Error_Handler();

    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim2, &sMasterConfig) != HAL_OK) Error_Handler();
}

void init_one_pulse() {
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    TIM_MasterConfigTypeDef sMasterConfig = {};

    htim2.Instance = TIM2;
    htim2.Init.Prescaler = kPrescaler;
    htim2.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim2.Init.Period = kPulsePeriod;
    htim2.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim2.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    if (HAL_TIM_Base_Init(&htim2) != HAL_OK) Error_Handler();

    sClockSourceConfig.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    if (HAL_TIM_ConfigClockSource(&htim2, &sClockSourceConfig) != HAL_OK) Error_Handler();

    if (HAL_TIM_OnePulse_Init(&htim2, TIM_OPMODE_SINGLE) != HAL_OK) Error_Handler();

    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim2, &sMasterConfig) != HAL_OK) Error_Handler();
}

}  // namespace

extern "C" {

TIM_HandleTypeDef htim2;

// Set up only; the program starts the counter.
void MX_TIM2_Init(void) {
    if constexpr (kSetup == Tim2Setup::key_counter) {
        init_key_counter();
    } else {
        init_one_pulse();
    }
}

// Called from inside HAL_TIM_Base_Init on the handle's first init.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* tim_baseHandle) {
    if (tim_baseHandle->Instance != TIM2) return;
    __HAL_RCC_TIM2_CLK_ENABLE();
    if constexpr (kSetup == Tim2Setup::key_counter) {
        // PA0 is TIM2's external trigger input in the default mapping: a floating input.
        GPIO_InitTypeDef GPIO_InitStruct = {};
        __HAL_RCC_GPIOA_CLK_ENABLE();
        GPIO_InitStruct.Pin = GPIO_PIN_0;
        GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
        GPIO_InitStruct.Pull = GPIO_NOPULL;
        HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
    }
}

}  // extern "C"
