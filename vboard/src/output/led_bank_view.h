// The LED bank as a person at the board sees it: one line per moment at which
// any LED pin of the board pin table changes, "<seconds>  PB8..PB15  #.......",
// '#' lit, '.' dark, '-' not driven. Changes at one instant make one line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/pin_level.h"

namespace vboard {

class LedBankView : public PinObserver {
 public:
  explicit LedBankView(std::ostream& out);

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;
  // Writes the line of the latest instant, if any is still held back.
  void flush();

 private:
  std::ostream& out_;
  std::vector<PinId> leds_;  // in the order they are shown
  std::string label_;        // "PB8..PB15"
  std::vector<PinLevel> levels_;
  SimTime pending_time_ = 0;
  bool pending_ = false;
};

}  // namespace vboard
