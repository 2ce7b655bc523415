// dimmer_fixed: TIM4 PWM at 1.44 kHz, PB8 at 3999/50000, PB9 at 40000/50000; PB10 high.
#pragma once

#include "board_config.h"
#include "pwm_config.h"

namespace program {

// PB8 and PB9 belong to the timer, so the LED bank starts at PB10. No
// peripheral interrupt is used: the grouping stays the one HAL_Init sets.
inline constexpr board::Config board = {
    .priority_group_1 = false,
    .pins = {.led_mask = 0xFC00},
};

inline constexpr pwm::Config pwm = {
    .channel3_pulse = 3999,   // 3999 high counts of 50000, just under 8 %
    .channel4_pulse = 40000,  // 80 %
};

}  // namespace program
