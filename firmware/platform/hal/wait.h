// Bounded waits on hardware status, counted in HAL ticks.
#pragma once

#include "hal/hal.h"

namespace hal {

// Spins until `ready()` holds. Gives up with HAL_TIMEOUT once more than
// `limit` ticks have passed since the wait began.
template <typename Ready>
HAL_StatusTypeDef wait_until(Ready ready, uint32_t limit) {
    const uint32_t start = HAL_GetTick();
    while (!ready()) {
        if (HAL_GetTick() - start > limit) return HAL_TIMEOUT;
    }
    return HAL_OK;
}

inline HAL_StatusTypeDef wait_bits_set(volatile uint32_t& reg, uint32_t bits, uint32_t limit) {
    return wait_until([&] { return (reg & bits) == bits; }, limit);
}

inline HAL_StatusTypeDef wait_bits_clear(volatile uint32_t& reg, uint32_t bits, uint32_t limit) {
    return wait_until([&] { return (reg & bits) == 0u; }, limit);
}

}  // namespace hal
