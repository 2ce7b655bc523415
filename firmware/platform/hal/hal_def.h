// Types shared by every HAL module: status results, handle locks.
#pragma once

#include <cstdint>

#include "device/stm32f103xb.h"

enum HAL_StatusTypeDef : uint32_t {
    HAL_OK = 0x00,
    HAL_ERROR = 0x01,
    HAL_BUSY = 0x02,
    HAL_TIMEOUT = 0x03,
};

enum HAL_LockTypeDef : uint32_t {
    HAL_UNLOCKED = 0x00,
    HAL_LOCKED = 0x01,
};

inline constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;

namespace hal {

// Takes a handle's lock; false if another operation holds it. Handles are
// configured from main only, so a plain test-and-set is enough.
template <typename Handle>
inline bool try_lock(Handle& h) {
    if (h.Lock == HAL_LOCKED) return false;
    h.Lock = HAL_LOCKED;
    return true;
}

template <typename Handle>
inline void unlock(Handle& h) {
    h.Lock = HAL_UNLOCKED;
}

// Sets a clock-enable bit and reads it back, so the peripheral's clock runs
// before the caller's next access to it.
inline void enable_clock(volatile uint32_t& reg, uint32_t bit) {
    reg |= bit;
    volatile uint32_t readback = reg & bit;
    (void)readback;
}

inline void modify(volatile uint32_t& reg, uint32_t clear, uint32_t set) {
    reg = (reg & ~clear) | set;
}

}  // namespace hal
