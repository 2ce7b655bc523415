// Declarations every program's main module shares with the board foundation.
#pragma once

#include "hal/hal.h"

extern "C" {
// Called after a failed set-up call; returns at once so set-up goes on.
void Error_Handler(void);
// 72 MHz clock tree; the variant comes from the program's configuration.
void SystemClock_Config(void);
// Priorities and enables of the program's peripheral interrupts, where it has
// one. Never folded into main: the image keeps it as a step of its own.
[[gnu::noinline]] void MX_NVIC_Init(void);
}
