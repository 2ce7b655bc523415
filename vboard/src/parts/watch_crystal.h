// The watch crystal on OSC32_IN/OSC32_OUT (PC14/PC15; its frequency and
// start-up in parts/crystals.h). Fitted, it lets the chip's LSE oscillator
// run: LSERDY rises its start-up time after LSEON, and from then the LSE's
// cycles count from that instant. A board without it (--no-lse) never gets
// an LSE.
#pragma once

#include <cstdint>

#include "parts/board_part.h"
#include "parts/crystals.h"
#include "time/sim_time.h"

namespace vboard {

class WatchCrystal final : public BoardPart {
 public:
  // Fits the crystal to the chip's LSE oscillator.
  explicit WatchCrystal(Board::Chip& chip);
};

}  // namespace vboard
