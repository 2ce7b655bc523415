// Something on the board around the chip (keys, later the display and the
// crystals). A part is built once the chip is assembled, with the chip and the
// board's options; it works on the chip's pins through the GPIO models.
#pragma once

#include "board/board.h"

namespace vboard {

class BoardPart {
 public:
  virtual ~BoardPart() = default;
  // After the image is loaded, before the run: schedules what the part does
  // by itself (a key held at given times). Throws std::invalid_argument for
  // options the part cannot follow.
  virtual void start() {}
};

}  // namespace vboard
