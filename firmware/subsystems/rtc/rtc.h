// The RTC handle and its set-up.
#pragma once

#include "hal/hal.h"

extern "C" {
extern RTC_HandleTypeDef hrtc;

// Call once, after MX_GPIO_Init. Second events can come from inside it on.
void MX_RTC_Init(void);
}
