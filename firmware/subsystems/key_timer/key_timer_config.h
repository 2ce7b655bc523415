// What a program chooses in the key-driven TIM2 set-up. A program defines
// `program::key_timer` of this type.
#pragma once

namespace key_timer {

enum class Tim2Setup {
    key_counter,  // clocked by key PA0 through the ETR filter, centre-aligned 0..50..0
    one_pulse,    // 10 kHz count, stops by itself 3 s after each start
};

struct Config {
    Tim2Setup tim2;
};

}  // namespace key_timer
