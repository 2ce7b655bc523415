// Register-level helpers shared by the timer modules.
#pragma once

#include "hal/hal.h"

namespace hal::tim {

inline bool is_advanced(const TIM_TypeDef* tim) { return tim == TIM1; }

// Channel selector (0, 4, 8, 12) to channel index (0..3).
constexpr uint32_t index_of(uint32_t channel) { return (channel >> 2) & 3u; }

constexpr uint32_t interrupt_of(uint32_t channel) { return TIM_IT_CC1 << index_of(channel); }

// Channels 1 and 3 use the low byte of CCMR1/CCMR2, channels 2 and 4 the high byte.
inline volatile uint32_t& ccmr_of(TIM_TypeDef* tim, uint32_t channel) {
    return index_of(channel) < 2u ? tim->CCMR1 : tim->CCMR2;
}
constexpr uint32_t ccmr_shift(uint32_t channel) { return (index_of(channel) & 1u) * 8u; }

inline volatile uint32_t& ccr_of(TIM_TypeDef* tim, uint32_t channel) {
    return (&tim->CCR1)[index_of(channel)];
}

// Writes counter mode, clock division, preload, period, prescaler and (TIM1)
// repetition count, then forces an update event: that loads the prescaler at
// once, zeroes the counter and sets the update flag. The counter stays stopped.
void write_time_base(TIM_TypeDef* tim, const TIM_Base_InitTypeDef& init);

// The common init path: hook on the first init of a handle, then the time base.
HAL_StatusTypeDef init_handle(TIM_HandleTypeDef* htim, void (*msp_hook)(TIM_HandleTypeDef*));

// Output-compare set-up of one channel with its output switched off: mode,
// polarity, on TIM1 the complementary polarity and both idle states, and the
// compare value. The compare register stays unbuffered.
void configure_output_channel(TIM_TypeDef* tim, const TIM_OC_InitTypeDef& config, uint32_t channel);

}  // namespace hal::tim
