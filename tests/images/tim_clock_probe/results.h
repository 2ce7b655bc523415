// tim_clock_probe's record in RAM (`probe_results`), shared by the image and
// the host test.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace tim_clock_probe {

// HAL_TIM_ConfigClockSource calls, one per case of the image's table.
inline constexpr unsigned kCaseCount = 13;

struct ClockSourceCase {
    std::uint32_t status;  // what the call returned
    std::uint32_t smcr;    // TIM2's registers after it
    std::uint32_t ccmr1;
    std::uint32_t ccer;
};

struct OnePulse {
    std::uint32_t single_status;          // HAL_TIM_OnePulse_Init, single mode
    std::uint32_t single_cr1;             // CR1 after it
    std::uint32_t repetitive_cr1;         // CR1 after the repetitive mode
    std::uint32_t missing_handle_status;  // the call without a handle
    std::uint32_t single_sr;              // SR after the single-mode call
};

struct Results {
    ClockSourceCase cases[kCaseCount];
    OnePulse one_pulse;
    std::uint32_t done;  // probe::kDone
};

}  // namespace tim_clock_probe
