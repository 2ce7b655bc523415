// The platform HAL: one include for the programs and the board foundation.
// Initialisation and the millisecond tick are declared here; each peripheral
// has its own header.
#pragma once

#include "device/stm32f103xb.h"
#include "stm32f1xx_hal_conf.h"  // board constants: oscillators, time-outs, tick priority

#include "hal/hal_def.h"
#include "hal/hal_cortex.h"
#include "hal/hal_flash.h"
#include "hal/hal_gpio.h"
#include "hal/hal_pwr.h"
#include "hal/hal_rcc.h"
#include "hal/hal_rtc.h"
#include "hal/hal_tim.h"
#include "hal/hal_tim_ex.h"

enum HAL_TickFreqTypeDef : uint32_t {
    HAL_TICK_FREQ_10HZ = 100u,
    HAL_TICK_FREQ_100HZ = 10u,
    HAL_TICK_FREQ_1KHZ = 1u,
    HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
};

extern "C" {
// Tick state: counter, step per SysTick interrupt, SysTick priority (16 = not set).
extern volatile uint32_t uwTick;
extern HAL_TickFreqTypeDef uwTickFreq;
extern uint32_t uwTickPrio;

// Core clock in Hz as the software believes it; defined by the board's system module.
extern uint32_t SystemCoreClock;
void SystemInit(void);

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);
void HAL_MspInit(void);
}
