/*
 * Formats the display's two text rows between bars and writes one timed, immediately flushed line
 * per reported change.
 */
#include "output/lcd_view.h"

namespace vboard {

std::string LcdView::rows(const Hd44780Screen& screen) {
  return "|" + screen.rows[0] + "|" + screen.rows[1] + "|";
}

void LcdView::on_screen_change(const Hd44780Screen& screen, SimTime when) {
  out_ << format_seconds(when) << ' ' << rows(screen) << '\n';
  out_.flush();
}

}  // namespace vboard
