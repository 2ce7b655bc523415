// Board configuration of the watchdog test images: as the other test images,
// plain clock tree, LED bank PB8..PB15 as markers, no interrupts.
#pragma once

#include "board_config.h"

namespace program {

inline constexpr board::Config board = {
    .priority_group_1 = false,
};

}  // namespace program
