// TIM4 pulse-width modulation on PB8 (channel 3) and PB9 (channel 4).
#pragma once

#include "hal/hal.h"

extern "C" {
extern TIM_HandleTypeDef htim4;

void MX_TIM4_Init(void);
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* timHandle);
}
