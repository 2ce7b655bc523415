// TIM1/TIM2 interval timers: handles and set-up.
#pragma once

#include "hal/hal.h"

extern "C" {
extern TIM_HandleTypeDef htim1;
extern TIM_HandleTypeDef htim2;

void MX_TIM1_Init(void);
void MX_TIM2_Init(void);
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* timHandle);
}
