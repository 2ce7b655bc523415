// calendar_clock: time and date on the display, updated by the RTC's second
// interrupt; PB8 follows the second event, PB15 is the main loop's heartbeat.
#pragma once

#include "board_config.h"
#include "clock_screen.h"
#include "rtc_config.h"

namespace program {

inline constexpr board::Config board = {
    .clock = board::ClockVariant::with_rtc_clock,
};

inline constexpr rtc_setup::Config rtc = {
    .variant = rtc_setup::Variant::calendar,
    .after_event = clock_screen_show,
};

}  // namespace program
