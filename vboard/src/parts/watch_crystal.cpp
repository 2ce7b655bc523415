#include "parts/watch_crystal.h"

#include "board/chip.h"
#include "periph/rcc.h"

namespace vboard {

static_assert(WatchCrystal::kHz == kLseHz, "the chip's LSE model counts cycles of this crystal");
static_assert(exact_period_of(WatchCrystal::kHz), "a cycle of the crystal is a whole number of quanta");

WatchCrystal::WatchCrystal(Board::Chip& chip) { chip.rcc.fit_lse_crystal(kTypicalStartup); }

}  // namespace vboard
