// Board constants the HAL is built with: oscillators of this board, start-up
// limits (in ticks), tick priority and supply voltage.
#pragma once

#include <cstdint>

inline constexpr uint32_t HSE_VALUE = 8000000u;  // 8 MHz crystal
inline constexpr uint32_t HSI_VALUE = 8000000u;  // internal RC oscillator
inline constexpr uint32_t LSE_VALUE = 32768u;    // watch crystal
inline constexpr uint32_t LSI_VALUE = 40000u;    // internal low-speed oscillator, never switched on
inline constexpr uint32_t VDD_VALUE = 3300u;     // mV

inline constexpr uint32_t HSE_STARTUP_TIMEOUT = 100u;
inline constexpr uint32_t LSE_STARTUP_TIMEOUT = 5000u;
inline constexpr uint32_t HSI_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t LSI_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t PLL_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t RCC_DBP_TIMEOUT_VALUE = 100u;
inline constexpr uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000u;

inline constexpr uint32_t TICK_INT_PRIORITY = 0u;  // SysTick preempts everything else
inline constexpr uint32_t PREFETCH_ENABLE = 1u;
