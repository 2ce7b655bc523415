/*
 * Fits the LSE crystal to the chip's RCC during construction.
 */
#include "parts/watch_crystal.h"

#include "board/chip.h"
#include "periph/rcc.h"

namespace vboard {

WatchCrystal::WatchCrystal(Board::Chip& chip) { chip.rcc.fit_lse_crystal(crystals::kWatchStartup); }

}  // namespace vboard
