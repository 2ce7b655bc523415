// The board's keys (the pins of role Key in the board pin table): each ties
// its pin to ground while pressed; the pull-up holds it high otherwise.
#pragma once

#include <vector>

#include "parts/board_part.h"

namespace vboard {

// One press of a key, from `start` to `end`.
struct KeyPress {
  PinId pin;
  SimTime start, end;
};

// The presses the holds make: a key is down while any of its holds covers it,
// so holds that overlap or touch are one press, and a release and a press
// never fall on one instant. Ordered by key, then by time.
std::vector<KeyPress> key_presses(const std::vector<KeyHold>& holds);

class Keys final : public BoardPart {
 public:
  Keys(Board::Chip& chip, const std::vector<KeyHold>& holds) : chip_(chip), holds_(holds) {}

  // Arms the presses and releases of the holds (two events per press,
  // however long); throws std::invalid_argument for a hold of a pin that is no key.
  void start() override;

  // Presses (pulls low) or releases the key on `pin` now.
  void set(PinId pin, bool pressed);
  // Holds the key on `pin` down from now for `length`, on top of the holds
  // given at start: it is released once no hold covers it any more.
  void hold_for(PinId pin, SimDuration length);

  static bool is_key(PinId pin);

 private:
  void press(PinId pin, int by);  // holds covering the key now: +1 or -1

  Board::Chip& chip_;
  std::vector<KeyHold> holds_;
  int down_[16] = {};  // per pin of port A: holds covering it
};

}  // namespace vboard
