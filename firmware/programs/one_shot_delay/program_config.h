// one_shot_delay: a press of PA0 starts a 3 s one-pulse countdown on TIM2
// whose end toggles PB8; presses during a countdown are absorbed. PB15 is a
// 500 ms heartbeat.
#pragma once

#include "board_config.h"
#include "key_timer_config.h"

namespace program {

// EXTI0 is served before TIM2 when both are pending; the tick pre-empts both.
inline constexpr board::Config board = {
    .pins = {.clock_order = board::PortClockOrder::c_a_b,
             .port_a = {{.pin = 0x0001, .mode = GPIO_MODE_IT_FALLING},  // the trigger key
                        {.pin = 0x000E, .mode = GPIO_MODE_INPUT}}},     // PA1..PA3, unused keys
};

inline constexpr key_timer::Config key_timer = {
    .tim2 = key_timer::Tim2Setup::one_pulse,
};

}  // namespace program
