// TIM2 driven by key PA0: handle and set-up.
#pragma once

#include "hal/hal.h"

extern "C" {
extern TIM_HandleTypeDef htim2;

void MX_TIM2_Init(void);
}
