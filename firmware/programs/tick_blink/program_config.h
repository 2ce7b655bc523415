// tick_blink: TIM1 update every 2 s toggles PB8.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::base,
    .tim2 = interval_timer::Tim2Setup::none,
};

}  // namespace program
