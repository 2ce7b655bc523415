// seconds_beacon: the RTC's second event toggles PB8, the main loop PB15.
#pragma once

#include "board_config.h"
#include "rtc_config.h"

namespace program {

// The RTC interrupt is set up inside MX_RTC_Init; there is no MX_NVIC_Init.
inline constexpr board::Config board = {
    .clock = board::ClockVariant::with_rtc_clock,
};

inline constexpr rtc_setup::Config rtc = {.variant = rtc_setup::Variant::second_event};

}  // namespace program
