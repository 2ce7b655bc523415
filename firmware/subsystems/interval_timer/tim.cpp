// TIM1 and TIM2 as interval timers: 72 MHz / 7200 = 10 kHz count, 20000
// counts = 2 s per period, optional compare channels at count 4999.
#include "tim.h"

#include "clock_rates.h"
#include "main.h"
#include "program_config.h"

namespace {

using interval_timer::Tim1Setup;
using interval_timer::Tim2Setup;

// Turns the program's choice into two stopped, fully configured timers. The choice is a
// compile-time constant, so unused branches drop out of the image. Each init function fills its
// handle and calls the HAL, which calls back into HAL_TIM_Base_MspInit for the bus clock. Starting
// the counters, and first clearing the flags the set-up leaves behind, is up to main.
constexpr auto kConfig = program::timers;
constexpr uint32_t kPrescaler = 7199;  // 72 MHz / 7200 = 10 kHz
constexpr uint32_t kPeriod = 19999;    // 20000 counts = 2 s
constexpr uint32_t kComparePulse = 4999;

using board::clock::count_rate;
using board::clock::divides_exactly;
// The timers hang on different buses, so each clock is checked separately. A clock change that
// alters the count rate stops the build instead of silently stretching the 2 s period.
static_assert(divides_exactly(board::clock::kApb2TimerClock, kPrescaler) &&
                  count_rate(board::clock::kApb2TimerClock, kPrescaler) == 10'000,
              "TIM1 counts at 10 kHz");
static_assert(divides_exactly(board::clock::kApb1TimerClock, kPrescaler) &&
                  count_rate(board::clock::kApb1TimerClock, kPrescaler) == 10'000,
              "TIM2 counts at 10 kHz");
static_assert((kPeriod + 1) == 2 * 10'000, "one period is 2 s of 10 kHz counts");
// The counter wraps after kPeriod, so a larger compare value would never match and its interrupt
// would never come.
static_assert(kComparePulse < kPeriod, "the compare count lies inside the period");

// Vector handlers the program asks for must have a set-up that raises them.
#if defined(BOARD_IRQ_TIM1_CC)
static_assert(kConfig.tim1 != Tim1Setup::base, "TIM1_CC_IRQHandler needs a TIM1 compare channel");
#endif
#if defined(BOARD_IRQ_TIM2)
static_assert(kConfig.tim2 != Tim2Setup::none, "TIM2_IRQHandler needs TIM2 set up");
#endif

}  // namespace

extern "C" {

// Zero-initialised, so both start in HAL_TIM_STATE_RESET; that is how the HAL recognises a first
// init and runs the MSP hook.
TIM_HandleTypeDef htim1;
TIM_HandleTypeDef htim2;

void MX_TIM1_Init(void) {
    constexpr bool with_compare = kConfig.tim1 != Tim1Setup::base;
    constexpr bool with_toggle = kConfig.tim1 == Tim1Setup::compare_toggle;
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    TIM_MasterConfigTypeDef sMasterConfig = {};
    // The base set-up discards the branches that use these two records.
    [[maybe_unused]] TIM_OC_InitTypeDef sConfigOC = {};
    [[maybe_unused]] TIM_BreakDeadTimeConfigTypeDef sBreakDeadTimeConfig = {};

    htim1.Instance = TIM1;
    htim1.Init.Prescaler = kPrescaler;
    htim1.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim1.Init.Period = kPeriod;
    htim1.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    // Each wrap raises an update event. A value of 1 would raise one every second wrap, so every 4
    // s.
    htim1.Init.RepetitionCounter = 0;
    htim1.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    // Must precede the other HAL calls: the hook inside it switches on the bus clock, without
    // which register writes are lost. Instance is set before it because the hook selects the clock
    // by it.
    if (HAL_TIM_Base_Init(&htim1) != HAL_OK) Error_Handler();

    sClockSourceConfig.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    if (HAL_TIM_ConfigClockSource(&htim1, &sClockSourceConfig) != HAL_OK) Error_Handler();

    if constexpr (with_compare) {
        // The handle is no longer in its reset state, so this runs no second MSP hook; it writes
        // the same time base again.
        if (HAL_TIM_OC_Init(&htim1) != HAL_OK) Error_Handler();
    }

    // Neither timer is slaved to the other, so their phase depends on when main starts each one.
    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim1, &sMasterConfig) != HAL_OK) Error_Handler();

    if constexpr (with_compare) {
        // In timing mode a match only sets the channel's flag and drives no pin; any visible
        // effect comes from the interrupt callback.
        sConfigOC.OCMode = TIM_OCMODE_TIMING;
        sConfigOC.Pulse = kComparePulse;
        sConfigOC.OCPolarity = TIM_OCPOLARITY_HIGH;
        sConfigOC.OCNPolarity = TIM_OCNPOLARITY_HIGH;
        sConfigOC.OCFastMode = TIM_OCFAST_DISABLE;
        sConfigOC.OCIdleState = TIM_OCIDLESTATE_RESET;
        sConfigOC.OCNIdleState = TIM_OCNIDLESTATE_RESET;
        if (HAL_TIM_OC_ConfigChannel(&htim1, &sConfigOC, TIM_CHANNEL_1) != HAL_OK) Error_Handler();

        if constexpr (with_toggle) {
            // Same record, only the mode changes: channel 3 inverts at the same count.
            sConfigOC.OCMode = TIM_OCMODE_TOGGLE;
            // One inversion per 2 s period gives a 4 s square wave on CH3N.
            if (HAL_TIM_OC_ConfigChannel(&htim1, &sConfigOC, TIM_CHANNEL_3) != HAL_OK) Error_Handler();
        }

        sBreakDeadTimeConfig.OffStateRunMode = TIM_OSSR_DISABLE;
        sBreakDeadTimeConfig.OffStateIDLEMode = TIM_OSSI_DISABLE;
        sBreakDeadTimeConfig.LockLevel = TIM_LOCKLEVEL_OFF;
        sBreakDeadTimeConfig.DeadTime = 0;
        sBreakDeadTimeConfig.BreakState = TIM_BREAK_DISABLE;
        sBreakDeadTimeConfig.BreakPolarity = TIM_BREAKPOLARITY_HIGH;
        // The main output enable is then raised by software only, so CH3N stays off until a start
        // call sets it.
        sBreakDeadTimeConfig.AutomaticOutput = TIM_AUTOMATICOUTPUT_DISABLE;
        if (HAL_TIMEx_ConfigBreakDeadTime(&htim1, &sBreakDeadTimeConfig) != HAL_OK) Error_Handler();

        if constexpr (with_toggle) {
            // PB15 passes to the timer only now, with both channel outputs still off.
            HAL_TIM_MspPostInit(&htim1);
        }
    }
}

// For programs with Tim2Setup::compare only: channel 1 is configured unconditionally, and with
// none the MSP hook does not clock TIM2.
void MX_TIM2_Init(void) {
    TIM_ClockConfigTypeDef sClockSourceConfig = {};
    TIM_MasterConfigTypeDef sMasterConfig = {};
    TIM_OC_InitTypeDef sConfigOC = {};

    htim2.Instance = TIM2;
    htim2.Init.Prescaler = kPrescaler;
    htim2.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim2.Init.Period = kPeriod;
    htim2.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim2.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
    if (HAL_TIM_Base_Init(&htim2) != HAL_OK) Error_Handler();

    sClockSourceConfig.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    if (HAL_TIM_ConfigClockSource(&htim2, &sClockSourceConfig) != HAL_OK) Error_Handler();

    if (HAL_TIM_OC_Init(&htim2) != HAL_OK) Error_Handler();

    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim2, &sMasterConfig) != HAL_OK) Error_Handler();

    // TIM2 has no complementary outputs, idle states or break stage, so those settings of TIM1
    // have no counterpart here.
    sConfigOC.OCMode = TIM_OCMODE_TIMING;
    sConfigOC.Pulse = kComparePulse;
    sConfigOC.OCPolarity = TIM_OCPOLARITY_HIGH;
    sConfigOC.OCFastMode = TIM_OCFAST_DISABLE;
    if (HAL_TIM_OC_ConfigChannel(&htim2, &sConfigOC, TIM_CHANNEL_1) != HAL_OK) Error_Handler();
}

// Called from inside HAL_TIM_Base_Init on a handle's first init: bus clocks only, no pins.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* tim_baseHandle) {
    if (tim_baseHandle->Instance == TIM1) {
        __HAL_RCC_TIM1_CLK_ENABLE();
    } else if constexpr (kConfig.tim2 != Tim2Setup::none) {
        // Both handles pass through this one hook, so Instance decides which clock is enabled.
        if (tim_baseHandle->Instance == TIM2) __HAL_RCC_TIM2_CLK_ENABLE();
    }
}

// Hands PB15 to TIM1's CH3N; called by MX_TIM1_Init, not by the HAL.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* timHandle) {
    GPIO_InitTypeDef GPIO_InitStruct = {};
    if (timHandle->Instance == TIM1) {
        __HAL_RCC_GPIOB_CLK_ENABLE();
        // The program must keep PB15 out of its LED bank, as mask 0x7F00 (PB8..PB14) does.
        GPIO_InitStruct.Pin = GPIO_PIN_15;
        // In alternate-function mode the timer drives the pin, and GPIO output writes no longer
        // reach it.
        GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
        GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
        HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
    }
}

}  // extern "C"
