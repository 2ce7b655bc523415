// The LED bank as a person at the board sees it: one line per moment at which
// any of PB8..PB15 changes, "<seconds>  PB8..PB15  #.......", '#' lit, '.' dark,
// '-' not driven. Changes at one instant make one line.
#pragma once

#include <array>
#include <ostream>

#include "core/pin_level.h"

namespace vboard {

class LedBankView : public PinObserver {
 public:
  explicit LedBankView(std::ostream& out) : out_(out) { levels_.fill(PinLevel::Floating); }

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;
  // Writes the line of the latest instant, if any is still held back.
  void flush();

 private:
  std::ostream& out_;
  std::array<PinLevel, 8> levels_;
  SimTime pending_time_ = 0;
  bool pending_ = false;
};

}  // namespace vboard
