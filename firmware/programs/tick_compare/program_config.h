// tick_compare: TIM1 update toggles PB8 every 2 s, its channel-1 compare PB9 499.9 ms later.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {
    .interrupts = {{TIM1_UP_IRQn, 0, 1}, {TIM1_CC_IRQn, 0, 2}},
};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::compare,
    .tim2 = interval_timer::Tim2Setup::none,
};

}  // namespace program

#define BOARD_IRQ_TIM1_UP 1
#define BOARD_IRQ_TIM1_CC 1
