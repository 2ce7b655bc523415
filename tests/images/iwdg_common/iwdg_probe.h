// The watchdog set-up the watchdog test images share.
#pragma once

#include <cstdint>

#include "device/stm32f103xb.h"

namespace iwdg_probe {

// LSI / 16 and a reload of 249: a reset 250 x 16 / 40 kHz = 100 ms after each reload.
inline constexpr uint32_t kPrescaler = 2;
inline constexpr uint32_t kReload = 249;

// Starts the watchdog, sets its timeout and waits until the counter's domain
// has both values, then reloads it.
inline void start() {
    IWDG->KR = IWDG_KEY_ENABLE;
    IWDG->KR = IWDG_KEY_WRITE_ACCESS_ENABLE;
    IWDG->PR = kPrescaler;
    IWDG->RLR = kReload;
    while (IWDG->SR != 0) {
    }
    IWDG->KR = IWDG_KEY_RELOAD;
}

}  // namespace iwdg_probe
