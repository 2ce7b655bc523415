// The clock tree every program runs on once SystemClock_Config has run, as
// constants: the set-up writes these dividers, and the timer set-ups derive
// their counting rates from them.
#pragma once

#include <cstdint>

#include "stm32f1xx_hal_conf.h"

// The PLL set-up below is for the board's crystals (and shows the crystal
// settings are macros the preprocessor can test).
#if HSE_VALUE != 8000000u || LSE_VALUE != 32768u
#error "the clock set-up is written for an 8 MHz and a 32.768 kHz crystal"
#endif

namespace board::clock {

inline constexpr uint32_t kPllMultiplier = 9;  // PLL from the crystal, no predivision
inline constexpr uint32_t kAhbDivider = 1;
inline constexpr uint32_t kApb1Divider = 2;
inline constexpr uint32_t kApb2Divider = 1;

inline constexpr uint32_t kSysclk = HSE_VALUE * kPllMultiplier;
inline constexpr uint32_t kHclk = kSysclk / kAhbDivider;  // core, SysTick
inline constexpr uint32_t kPclk1 = kHclk / kApb1Divider;
inline constexpr uint32_t kPclk2 = kHclk / kApb2Divider;

// A timer's kernel clock is its bus clock, doubled when the bus divides.
constexpr uint32_t timer_clock(uint32_t pclk, uint32_t divider) { return divider == 1 ? pclk : 2 * pclk; }
inline constexpr uint32_t kApb1TimerClock = timer_clock(kPclk1, kApb1Divider);  // TIM2, TIM4
inline constexpr uint32_t kApb2TimerClock = timer_clock(kPclk2, kApb2Divider);  // TIM1

inline constexpr uint32_t kTickHz = 1000;
inline constexpr uint32_t kRtcClock = LSE_VALUE;  // with the RTC-clock variant

static_assert(kSysclk == 72'000'000, "the programs are written for a 72 MHz core");
static_assert(kSysclk <= 72'000'000 && kPclk1 <= 36'000'000 && kPclk2 <= 72'000'000, "over the chip's bus limits");
static_assert(kApb1TimerClock == 72'000'000 && kApb2TimerClock == 72'000'000, "TIM1, TIM2 and TIM4 count 72 MHz");
static_assert(kHclk % kTickHz == 0 && kHclk / kTickHz <= 0x1000000u, "SysTick reload must be whole and fit 24 bits");
static_assert(kRtcClock == 32768, "the RTC divides the watch crystal to seconds");

// Whole counts of `clock` per second at prescaler register value `psc`.
constexpr uint32_t count_rate(uint32_t clock, uint32_t psc) { return clock / (psc + 1); }
constexpr bool divides_exactly(uint32_t clock, uint32_t psc) { return clock % (psc + 1) == 0; }

}  // namespace board::clock
