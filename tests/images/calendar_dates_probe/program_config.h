// calendar_dates_probe: calendar_clock's board, RTC calendar set-up and clock
// screen.
#pragma once

#include "board_config.h"
#include "clock_screen.h"
#include "rtc_config.h"

namespace program {

inline constexpr board::Config board = {
    .clock = board::ClockVariant::with_rtc_clock,
    .interrupts = {{RTC_IRQn, 1, 0}},
};

inline constexpr rtc_setup::Config rtc = {
    .variant = rtc_setup::Variant::calendar,
    .after_event = clock_screen_show,
};

}  // namespace program

#define BOARD_IRQ_RTC 1
