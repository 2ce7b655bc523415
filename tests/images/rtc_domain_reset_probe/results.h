// rtc_domain_reset_probe's record in RAM (`probe_results`), shared by the
// image and the host test.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace rtc_domain_reset_probe {

struct Results {
    std::uint32_t bdcr_before;         // RCC BDCR before SystemClock_Config
    std::uint32_t dr1_before;          // BKP DR1 before
    std::uint32_t bdcr_after;          // RCC BDCR after SystemClock_Config
    std::uint32_t dr1_after;           // BKP DR1 after (0 once the domain was reset)
    std::uint32_t rtc_clock_hz;        // HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_RTC) after
    std::uint32_t second_call_status;  // HAL_RCCEx_PeriphCLKConfig again, the domain now on the LSE
    std::uint32_t bdcr_after_second_call;
    std::uint32_t done;  // probe::kDone
};

}  // namespace rtc_domain_reset_probe
