// twin_tick_output: twin_tick plus TIM1 channel 3 toggling its complementary output on PB15.
// PB15 belongs to the timer, so the LED bank stops at PB14.
#pragma once

#include "board_config.h"
#include "interval_timer_config.h"

namespace program {

inline constexpr board::Config board = {
    .pins = {.led_mask = 0x7F00},
};

inline constexpr interval_timer::Config timers = {
    .tim1 = interval_timer::Tim1Setup::compare_toggle,
    .tim2 = interval_timer::Tim2Setup::compare,
};

}  // namespace program
