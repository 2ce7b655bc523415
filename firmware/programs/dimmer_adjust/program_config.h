// dimmer_adjust: the PWM of dimmer_fixed with PB8's duty raised by PA0 and
// lowered by PA1; PB9 fixed just under 50 %; PB10 high.
#pragma once

#include "board_config.h"
#include "pwm_config.h"

namespace program {

inline constexpr board::Config board = {
    .priority_group_1 = false,
    .pins = {.clock_order = board::PortClockOrder::c_a_b,
             .led_mask = 0xFC00,
             .port_a = {{.pin = 0x000F, .mode = GPIO_MODE_INPUT}}},  // keys PA0..PA3
};

inline constexpr pwm::Config pwm = {
    .channel3_pulse = 0,      // PB8 starts permanently low
    .channel4_pulse = 24999,  // 24999 of 50000 counts
};

}  // namespace program
