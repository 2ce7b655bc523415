// tick_compare: TIM1 update toggles PB8 every 2 s, its channel-1 compare PB9 499.9 ms later.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {
    .clock = board::ClockVariant::plain,
    .priority_group_1 = true,
    .pins = {.clock_order = board::PortClockOrder::c_b_a, .led_mask = 0xFF00, .port_a_count = 0, .port_a = {}},
};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::compare,
    .tim2 = interval_timer::Tim2Setup::none,
};

}  // namespace program

#define BOARD_IRQ_TIM1_UP 1
#define BOARD_IRQ_TIM1_CC 1
