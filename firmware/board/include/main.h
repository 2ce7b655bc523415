// Declarations every program's main module shares with the board foundation.
#pragma once

#include "hal/hal.h"

extern "C" {
// Called after a failed set-up call; returns at once so set-up goes on.
void Error_Handler(void);
// 72 MHz clock tree; the variant comes from the program's configuration.
void SystemClock_Config(void);
}
