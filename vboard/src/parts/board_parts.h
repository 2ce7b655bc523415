// The parts on the board, as the board builds them.
#pragma once

#include <memory>
#include <vector>

#include "parts/board_part.h"
#include "parts/hd44780_module.h"
#include "parts/keys.h"

namespace vboard {

struct BoardParts {
  // Every part, in the order they are started.
  std::vector<std::unique_ptr<BoardPart>> all;
  Keys* keys = nullptr;
  Hd44780Module* display = nullptr;  // null without the display (BoardOptions::display_present)
};

// Builds the board's parts around an assembled chip. A new part is created
// here and its pins go into the board pin table (parts/board_pins.cpp).
BoardParts make_board_parts(Board::Chip& chip, const BoardOptions& options);

}  // namespace vboard
