// What a program chooses in the TIM4 PWM set-up: the two compare values.
// A program defines `program::pwm` of this type.
#pragma once

#include <cstdint>

namespace pwm {

inline constexpr uint32_t kPeriod = 49999;  // 50000 counts of 72 MHz: 1.44 kHz

struct Config {
    uint32_t channel3_pulse;  // PB8; 0 = always low, above kPeriod = always high
    uint32_t channel4_pulse;  // PB9
};

constexpr bool valid(const Config& c) { return c.channel3_pulse <= 0xFFFFu && c.channel4_pulse <= 0xFFFFu; }

}  // namespace pwm
