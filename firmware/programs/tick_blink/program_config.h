// tick_blink: TIM1 update every 2 s toggles PB8.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {
    .interrupts = {{TIM1_UP_IRQn, 0, 1}},
};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::base,
    .tim2 = interval_timer::Tim2Setup::none,
};

}  // namespace program

#define BOARD_IRQ_TIM1_UP 1
