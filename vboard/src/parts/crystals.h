// The board's two crystals, their frequencies and start-up times: the one
// place these are written. The chip's oscillator models (RCC's HSE and LSE)
// count their cycles, the watch crystal's part fits the LSE with them, and
// the board's options start from them.
#pragma once

#include <cstdint>

#include "time/sim_time.h"

namespace vboard::crystals {

// On OSC_IN/OSC_OUT, the HSE's crystal.
inline constexpr std::uint64_t kMainHz = 8'000'000;
inline constexpr SimDuration kMainStartup = microseconds(1000);

// On OSC32_IN/OSC32_OUT (PC14/PC15), the LSE's watch crystal; its start-up
// is the datasheet's typical tSU(LSE) with VDD stable.
inline constexpr std::uint64_t kWatchHz = 32'768;
inline constexpr SimDuration kWatchStartup = seconds(1);

static_assert(exact_period_of(kMainHz) && exact_period_of(kWatchHz),
              "a cycle of each crystal is a whole number of quanta");

}  // namespace vboard::crystals
