// The LED bank as a person at the board sees it: one line per moment at which
// any LED pin of the board pin table changes, "<seconds>  PB8..PB15  #.......",
// '#' lit, '.' dark, '-' not driven. Changes at one instant make one line.
// With the display shown beside it, its two rows follow on the line,
// "  |<row 0>|<row 1>|", and a change of the text makes a line too: the
// changes of one text update (within 5 ms of its first) make one line.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/pin_level.h"
#include "parts/hd44780_controller.h"

namespace vboard {

class LedBankView : public PinObserver {
 public:
  explicit LedBankView(std::ostream& out);

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;
  // The display's text, from its first report (at power-up) on.
  void on_screen_change(const Hd44780Screen& screen, SimTime when);
  // Writes the line of the latest instant, if any is still held back.
  void flush();

 private:
  void at(SimTime when, bool screen);

  std::ostream& out_;
  std::vector<PinId> leds_;  // in the order they are shown
  std::string label_;        // "PB8..PB15"
  std::vector<PinLevel> levels_;
  std::optional<Hd44780Screen> screen_;
  SimTime pending_time_ = 0;
  bool pending_ = false;
};

}  // namespace vboard
