// The board's reset line (NRST), pulled low from outside at given instants
// (--reset). Each pull restarts the program: a system reset with PINRSTF,
// which spares the backup domain and the parts on the board.
#pragma once

#include <vector>

#include "parts/board_part.h"
#include "time/sim_time.h"

namespace vboard {

class ResetLine final : public BoardPart {
 public:
  ResetLine(Board::Chip& chip, const std::vector<SimTime>& pulls) : chip_(chip), pulls_(pulls) {}

  // Arms one pull per instant.
  void start() override;

 private:
  Board::Chip& chip_;
  std::vector<SimTime> pulls_;
};

}  // namespace vboard
