// press_tally: TIM2 counts presses of PA0 by itself, clocked through its
// external-trigger filter, centre-aligned 0..50..0; main shows the count.
#pragma once

#include "board_config.h"
#include "key_timer_config.h"

namespace program {

// PA0 is set up by the timer's MSP hook. No peripheral interrupt is used:
// the grouping stays the one HAL_Init sets.
inline constexpr board::Config board = {
    .priority_group_1 = false,
    .pins = {.clock_order = board::PortClockOrder::c_a_b,
             .port_a = {{.pin = 0x000E, .mode = GPIO_MODE_INPUT}}},  // PA1..PA3, unused keys
};

inline constexpr key_timer::Config key_timer = {
    .tim2 = key_timer::Tim2Setup::key_counter,
};

}  // namespace program
