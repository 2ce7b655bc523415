// Configuration of the RTC test images: the clock tree with the watch
// crystal as RTC clock, LED bank PB8..PB15 (used as markers), no keys, and
// the RTC set-up of the programs with its second interrupt.
#pragma once

#include "board_config.h"
#include "rtc_config.h"

namespace program {

inline constexpr board::Config board = {
    .clock = board::ClockVariant::with_rtc_clock,
    .interrupts = {{RTC_IRQn, 1, 0}},
};

inline constexpr rtc_setup::Config rtc = {.variant = rtc_setup::Variant::second_event};

}  // namespace program

#define BOARD_IRQ_RTC 1
