// Board configuration shared by the test images: plain clock tree, LED bank
// PB8..PB15 (used as markers), no keys, no peripheral interrupts.
#pragma once

#include "board_config.h"

namespace program {

inline constexpr board::Config board = {
    .clock = board::ClockVariant::plain,
    .priority_group_1 = false,
    .pins = {.clock_order = board::PortClockOrder::c_b_a, .led_mask = 0xFF00, .port_a_count = 0, .port_a = {}},
};

}  // namespace program
