// What the display shows, as text: one line per change of the visible text,
// "<seconds> |<row 0>|<row 1>|", 16 characters per row, starting with the
// blank screen at power-up.
#pragma once

#include <ostream>

#include "parts/hd44780_controller.h"

namespace vboard {

class LcdView {
 public:
  explicit LcdView(std::ostream& out) : out_(out) {}
  void on_screen_change(const Hd44780Screen& screen, SimTime when);

  // "|<row 0>|<row 1>|"
  static std::string rows(const Hd44780Screen& screen);

 private:
  std::ostream& out_;
};

}  // namespace vboard
