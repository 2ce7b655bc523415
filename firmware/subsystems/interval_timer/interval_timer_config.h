// What a program chooses in the interval-timer set-up (TIM1, TIM2: 10 kHz
// count, 2 s period). A program defines `program::timers` of this type.
#pragma once

namespace interval_timer {

enum class Tim1Setup {
    base,            // time base only, update interrupt
    compare,         // plus channel 1 compare at 4999 and the break/dead-time record
    compare_toggle,  // plus channel 3 toggling CH3N on PB15
};

enum class Tim2Setup {
    none,
    compare,  // time base and channel 1 compare, as TIM1
};

struct Config {
    Tim1Setup tim1;
    Tim2Setup tim2;
};

}  // namespace interval_timer
