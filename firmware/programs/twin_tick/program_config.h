// twin_tick: TIM1 and TIM2 side by side, each with update and channel-1 compare on two LEDs.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {
    .interrupts = {{TIM1_UP_IRQn, 0, 1}, {TIM1_CC_IRQn, 0, 2}, {TIM2_IRQn, 0, 3}},
};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::compare,
    .tim2 = interval_timer::Tim2Setup::compare,
};

}  // namespace program

#define BOARD_IRQ_TIM1_UP 1
#define BOARD_IRQ_TIM1_CC 1
#define BOARD_IRQ_TIM2 1
