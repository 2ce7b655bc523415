// Flash interface: wait states and prefetch buffer.
#pragma once

#include "hal/hal_def.h"

inline constexpr uint32_t FLASH_LATENCY_0 = 0u;
inline constexpr uint32_t FLASH_LATENCY_1 = 1u;
inline constexpr uint32_t FLASH_LATENCY_2 = 2u;

#define __HAL_FLASH_PREFETCH_BUFFER_ENABLE() (FLASH->ACR |= FLASH_ACR_PRFTBE)
#define __HAL_FLASH_PREFETCH_BUFFER_DISABLE() (FLASH->ACR &= ~FLASH_ACR_PRFTBE)
// The old field is cleared first, so going from 2 to 1 gives 1, not 3; latency is not masked and
// must fit in bits 2..0.
#define __HAL_FLASH_SET_LATENCY(latency) \
    (FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | (latency))
#define __HAL_FLASH_GET_LATENCY() (FLASH->ACR & FLASH_ACR_LATENCY)
