// What a program chooses in the board foundation. Each program folder has a
// program_config.h that defines `program::board` (a Config) and, as macros,
// the peripheral vector handlers it needs:
//   BOARD_IRQ_TIM1_UP, BOARD_IRQ_TIM1_CC, BOARD_IRQ_TIM2
#pragma once

#include <cstdint>

#include "hal/hal_gpio.h"

namespace board {

enum class ClockVariant {
    plain,           // 72 MHz from the 8 MHz crystal
    with_rtc_clock,  // the same, plus the watch crystal as RTC clock
};

enum class PortClockOrder {
    c_b_a,
    c_a_b,
};

// One HAL_GPIO_Init call on port A (no pull).
struct PortACall {
    uint16_t pin;
    uint32_t mode;
};

struct PinConfig {
    PortClockOrder clock_order;
    uint16_t led_mask;  // part of PB8..PB15 made push-pull outputs, driven low first
    uint8_t port_a_count;
    PortACall port_a[2];
};

struct Config {
    ClockVariant clock;
    bool priority_group_1;  // HAL_MspInit switches to NVIC_PRIORITYGROUP_1
    PinConfig pins;
};

constexpr bool valid_pins(const PinConfig& p) {
    if (p.led_mask == 0u || (p.led_mask & ~0xFF00u) != 0u) return false;
    if (p.port_a_count > 2u) return false;
    for (uint8_t i = 0; i < p.port_a_count; ++i) {
        const PortACall& call = p.port_a[i];
        if (call.pin == 0u || (call.pin & ~0x000Fu) != 0u) return false;  // keys PA0..PA3
        if (call.mode != GPIO_MODE_INPUT && call.mode != GPIO_MODE_IT_FALLING) return false;
    }
    return true;
}

}  // namespace board
