// Board configuration shared by the test images: plain clock tree, LED bank
// PB8..PB15 (used as markers), no keys, no peripheral interrupts.
#pragma once

#include "board_config.h"

namespace program {

inline constexpr board::Config board = {
    .priority_group_1 = false,
};

}  // namespace program
