// Timers: time base, output compare, PWM, interrupt dispatch.
#pragma once

#include "hal/hal_def.h"

struct TIM_Base_InitTypeDef {
    uint32_t Prescaler;          // counter clock = timer clock / (Prescaler + 1)
    uint32_t CounterMode;        // TIM_COUNTERMODE_x
    uint32_t Period;             // auto-reload value
    uint32_t ClockDivision;      // TIM_CLOCKDIVISION_x
    uint32_t RepetitionCounter;  // TIM1 only
    uint32_t AutoReloadPreload;  // TIM_AUTORELOAD_PRELOAD_x
};

struct TIM_OC_InitTypeDef {
    uint32_t OCMode;
    uint32_t Pulse;
    uint32_t OCPolarity;
    uint32_t OCNPolarity;   // TIM1 only
    uint32_t OCFastMode;    // PWM only
    uint32_t OCIdleState;   // TIM1 only
    uint32_t OCNIdleState;  // TIM1 only
};

struct TIM_ClockConfigTypeDef {
    uint32_t ClockSource;
    uint32_t ClockPolarity;
    uint32_t ClockPrescaler;
    uint32_t ClockFilter;
};

enum HAL_TIM_StateTypeDef : uint32_t {
    HAL_TIM_STATE_RESET = 0x00,
    HAL_TIM_STATE_READY = 0x01,
    HAL_TIM_STATE_BUSY = 0x02,
    HAL_TIM_STATE_TIMEOUT = 0x03,
    HAL_TIM_STATE_ERROR = 0x04,
};

enum HAL_TIM_ActiveChannel : uint32_t {
    HAL_TIM_ACTIVE_CHANNEL_CLEARED = 0x00,
    HAL_TIM_ACTIVE_CHANNEL_1 = 0x01,
    HAL_TIM_ACTIVE_CHANNEL_2 = 0x02,
    HAL_TIM_ACTIVE_CHANNEL_3 = 0x04,
    HAL_TIM_ACTIVE_CHANNEL_4 = 0x08,
};

struct TIM_HandleTypeDef {
    TIM_TypeDef* Instance;
    TIM_Base_InitTypeDef Init;
    HAL_TIM_ActiveChannel Channel;  // set by HAL_TIM_IRQHandler around channel callbacks
    HAL_LockTypeDef Lock;
    HAL_TIM_StateTypeDef State;
};

inline constexpr uint32_t TIM_COUNTERMODE_UP = 0x00u;
inline constexpr uint32_t TIM_COUNTERMODE_DOWN = TIM_CR1_DIR;
// Centre-aligned: up to the auto-reload value and down to 0; the compare
// flags are set while counting down (1), up (2) or both ways (3).
inline constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED1 = 1u << 5;
inline constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED2 = 2u << 5;
inline constexpr uint32_t TIM_COUNTERMODE_CENTERALIGNED3 = 3u << 5;
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV1 = 0x000u;
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV2 = 0x100u;
inline constexpr uint32_t TIM_CLOCKDIVISION_DIV4 = 0x200u;
inline constexpr uint32_t TIM_AUTORELOAD_PRELOAD_DISABLE = 0x00u;
inline constexpr uint32_t TIM_AUTORELOAD_PRELOAD_ENABLE = TIM_CR1_ARPE;

// Counter clock sources. The trigger-input ones hold the SMCR TS field they
// select, in its place: the counter counts that trigger in external clock mode 1.
inline constexpr uint32_t TIM_CLOCKSOURCE_INTERNAL = 0x1000u;  // the timer clock through the prescaler
inline constexpr uint32_t TIM_CLOCKSOURCE_ETRMODE2 = 0x2000u;  // ETR through its filter, external clock mode 2
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR0 = 0x0000u;      // internal triggers from other timers
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR1 = 0x0010u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR2 = 0x0020u;
inline constexpr uint32_t TIM_CLOCKSOURCE_ITR3 = 0x0030u;
inline constexpr uint32_t TIM_CLOCKSOURCE_TI1ED = 0x0040u;     // both edges of TI1
inline constexpr uint32_t TIM_CLOCKSOURCE_TI1 = 0x0050u;       // filtered TI1
inline constexpr uint32_t TIM_CLOCKSOURCE_TI2 = 0x0060u;       // filtered TI2
inline constexpr uint32_t TIM_CLOCKSOURCE_ETRMODE1 = 0x0070u;  // ETR through its filter, external clock mode 1

// Clock polarity: for ETR the ETP bit; for TI1 and TI2 the channel's CCxP
// bit (channel-1 position). TI1ED counts both edges and takes no polarity.
inline constexpr uint32_t TIM_ETRPOLARITY_NONINVERTED = 0x0000u;
inline constexpr uint32_t TIM_ETRPOLARITY_INVERTED = TIM_SMCR_ETP;
inline constexpr uint32_t TIM_CLOCKPOLARITY_NONINVERTED = TIM_ETRPOLARITY_NONINVERTED;
inline constexpr uint32_t TIM_CLOCKPOLARITY_INVERTED = TIM_ETRPOLARITY_INVERTED;
inline constexpr uint32_t TIM_CLOCKPOLARITY_RISING = 0x0000u;
inline constexpr uint32_t TIM_CLOCKPOLARITY_FALLING = TIM_CCER_CC1P;

// ETR prescaler (ETPS field, in place); the TI sources take none.
inline constexpr uint32_t TIM_ETRPRESCALER_DIV1 = 0u << 12;
inline constexpr uint32_t TIM_ETRPRESCALER_DIV2 = 1u << 12;
inline constexpr uint32_t TIM_ETRPRESCALER_DIV4 = 2u << 12;
inline constexpr uint32_t TIM_ETRPRESCALER_DIV8 = 3u << 12;
inline constexpr uint32_t TIM_CLOCKPRESCALER_DIV1 = TIM_ETRPRESCALER_DIV1;
inline constexpr uint32_t TIM_CLOCKPRESCALER_DIV2 = TIM_ETRPRESCALER_DIV2;
inline constexpr uint32_t TIM_CLOCKPRESCALER_DIV4 = TIM_ETRPRESCALER_DIV4;
inline constexpr uint32_t TIM_CLOCKPRESCALER_DIV8 = TIM_ETRPRESCALER_DIV8;

// One-pulse mode: the update event clears CEN.
inline constexpr uint32_t TIM_OPMODE_REPETITIVE = 0x00u;
inline constexpr uint32_t TIM_OPMODE_SINGLE = TIM_CR1_OPM;

// Channel selectors double as the channel's bit offset in CCER.
inline constexpr uint32_t TIM_CHANNEL_1 = 0x00u;
inline constexpr uint32_t TIM_CHANNEL_2 = 0x04u;
inline constexpr uint32_t TIM_CHANNEL_3 = 0x08u;
inline constexpr uint32_t TIM_CHANNEL_4 = 0x0Cu;
inline constexpr uint32_t TIM_CCx_ENABLE = 0x01u;
inline constexpr uint32_t TIM_CCx_DISABLE = 0x00u;
inline constexpr uint32_t TIM_CCxN_ENABLE = 0x04u;
inline constexpr uint32_t TIM_CCxN_DISABLE = 0x00u;

// Output modes, as they sit in a channel's mode field (channel 1 position).
inline constexpr uint32_t TIM_OCMODE_TIMING = 0x00u;
inline constexpr uint32_t TIM_OCMODE_ACTIVE = 0x10u;
inline constexpr uint32_t TIM_OCMODE_INACTIVE = 0x20u;
inline constexpr uint32_t TIM_OCMODE_TOGGLE = 0x30u;
inline constexpr uint32_t TIM_OCMODE_FORCED_INACTIVE = 0x40u;
inline constexpr uint32_t TIM_OCMODE_FORCED_ACTIVE = 0x50u;
inline constexpr uint32_t TIM_OCMODE_PWM1 = 0x60u;
inline constexpr uint32_t TIM_OCMODE_PWM2 = 0x70u;

inline constexpr uint32_t TIM_OCPOLARITY_HIGH = 0x00u;
inline constexpr uint32_t TIM_OCPOLARITY_LOW = TIM_CCER_CC1P;
inline constexpr uint32_t TIM_OCNPOLARITY_HIGH = 0x00u;
inline constexpr uint32_t TIM_OCNPOLARITY_LOW = TIM_CCER_CC1NP;
inline constexpr uint32_t TIM_OCFAST_DISABLE = 0x00u;
inline constexpr uint32_t TIM_OCFAST_ENABLE = TIM_CCMR1_OC1FE;
inline constexpr uint32_t TIM_OCIDLESTATE_RESET = 0x00u;
inline constexpr uint32_t TIM_OCIDLESTATE_SET = TIM_CR2_OIS1;
inline constexpr uint32_t TIM_OCNIDLESTATE_RESET = 0x00u;
inline constexpr uint32_t TIM_OCNIDLESTATE_SET = TIM_CR2_OIS1N;

// Status flags in SR and interrupt enables in DIER share their bit positions.
inline constexpr uint32_t TIM_FLAG_UPDATE = TIM_SR_UIF;
inline constexpr uint32_t TIM_FLAG_CC1 = TIM_SR_CC1IF;
inline constexpr uint32_t TIM_FLAG_CC2 = TIM_SR_CC2IF;
inline constexpr uint32_t TIM_FLAG_CC3 = TIM_SR_CC3IF;
inline constexpr uint32_t TIM_FLAG_CC4 = TIM_SR_CC4IF;
inline constexpr uint32_t TIM_FLAG_COM = TIM_SR_COMIF;
inline constexpr uint32_t TIM_FLAG_TRIGGER = TIM_SR_TIF;
inline constexpr uint32_t TIM_FLAG_BREAK = TIM_SR_BIF;
inline constexpr uint32_t TIM_IT_UPDATE = TIM_DIER_UIE;
inline constexpr uint32_t TIM_IT_CC1 = TIM_DIER_CC1IE;
inline constexpr uint32_t TIM_IT_CC2 = TIM_DIER_CC2IE;
inline constexpr uint32_t TIM_IT_CC3 = TIM_DIER_CC3IE;
inline constexpr uint32_t TIM_IT_CC4 = TIM_DIER_CC4IE;
inline constexpr uint32_t TIM_IT_COM = TIM_DIER_COMIE;
inline constexpr uint32_t TIM_IT_TRIGGER = TIM_DIER_TIE;
inline constexpr uint32_t TIM_IT_BREAK = TIM_DIER_BIE;

// SR bits clear on writing 0 and ignore writing 1: the complement clears one flag.
#define __HAL_TIM_CLEAR_FLAG(htim, flag) ((htim)->Instance->SR = ~(flag))
#define __HAL_TIM_GET_FLAG(htim, flag) (((htim)->Instance->SR & (flag)) == (flag))
#define __HAL_TIM_ENABLE_IT(htim, it) ((htim)->Instance->DIER |= (it))
#define __HAL_TIM_DISABLE_IT(htim, it) ((htim)->Instance->DIER &= ~(it))
#define __HAL_TIM_GET_IT_SOURCE(htim, it) (((htim)->Instance->DIER & (it)) == (it))
#define __HAL_TIM_ENABLE(htim) ((htim)->Instance->CR1 |= TIM_CR1_CEN)
#define __HAL_TIM_GET_COUNTER(htim) ((htim)->Instance->CNT)
#define __HAL_TIM_GET_AUTORELOAD(htim) ((htim)->Instance->ARR)
// CCR1..CCR4 are consecutive words; a channel selector is 4 x its index.
#define __HAL_TIM_GET_COMPARE(htim, channel) ((&(htim)->Instance->CCR1)[(channel) >> 2])
#define __HAL_TIM_SET_COMPARE(htim, channel, compare) \
    ((&(htim)->Instance->CCR1)[(channel) >> 2] = (compare))

extern "C" {
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_OnePulse_Init(TIM_HandleTypeDef* htim, uint32_t OnePulseMode);
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig);
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim);

HAL_StatusTypeDef HAL_TIM_OC_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_OC_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_OC_Start_IT(TIM_HandleTypeDef* htim, uint32_t Channel);

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel);

// Hooks and callbacks; the HAL's own versions are weak and do nothing.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_OC_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_OnePulse_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_TriggerCallback(TIM_HandleTypeDef* htim);
}
