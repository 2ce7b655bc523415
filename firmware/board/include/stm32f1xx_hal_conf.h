// Board constants the HAL is built with: oscillators of this board, start-up
// limits (in ticks), tick priority and supply voltage. Macros with plain
// unsigned values, so that code may test them with #if.
#pragma once

#define HSE_VALUE 8000000u  // 8 MHz crystal
#define HSI_VALUE 8000000u  // internal RC oscillator
#define LSE_VALUE 32768u    // watch crystal
#define LSI_VALUE 40000u    // internal low-speed oscillator, never switched on
#define VDD_VALUE 3300u     // mV

#define HSE_STARTUP_TIMEOUT 100u
#define LSE_STARTUP_TIMEOUT 5000u
#define HSI_TIMEOUT_VALUE 2u
#define LSI_TIMEOUT_VALUE 2u
#define PLL_TIMEOUT_VALUE 2u
#define RCC_DBP_TIMEOUT_VALUE 100u
#define CLOCKSWITCH_TIMEOUT_VALUE 5000u

#define TICK_INT_PRIORITY 0u  // SysTick preempts everything else
#define PREFETCH_ENABLE 1u
