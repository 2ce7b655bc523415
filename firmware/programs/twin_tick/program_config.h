// twin_tick: TIM1 and TIM2 side by side, each with update and channel-1 compare on two LEDs.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::compare,
    .tim2 = interval_timer::Tim2Setup::compare,
};

}  // namespace program
