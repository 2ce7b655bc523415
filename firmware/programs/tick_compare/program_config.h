// tick_compare: TIM1 update toggles PB8 every 2 s, its channel-1 compare PB9 499.9 ms later.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::compare,
    .tim2 = interval_timer::Tim2Setup::none,
};

}  // namespace program
