#include "output/led_bank_view.h"

#include <algorithm>

#include "output/lcd_view.h"
#include "parts/board_pins.h"

namespace vboard {

namespace {
constexpr SimDuration kTextUpdate = milliseconds(5);

char lamp(PinLevel level) { return level == PinLevel::High ? '#' : level == PinLevel::Low ? '.' : '-'; }
}  // namespace

LedBankView::LedBankView(std::ostream& out)
    : out_(out), leds_(board_pins_with(PinRole::Led)), label_(pin_range_name(PinRole::Led, "..")),
      levels_(leds_.size(), PinLevel::Floating) {}

void LedBankView::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  const auto led = std::find(leds_.begin(), leds_.end(), pin);
  if (led == leds_.end()) return;
  at(when, false);
  levels_[static_cast<std::size_t>(led - leds_.begin())] = level;
}

void LedBankView::on_screen_change(const Hd44780Screen& screen, SimTime when) {
  at(when, true);
  screen_ = screen;
}

// The line of an instant is complete once a later change arrives. A text
// update goes to the display character by character over a millisecond or
// so: its changes join the line of the instant it began at.
void LedBankView::at(SimTime when, bool screen) {
  const bool joins = pending_ && (when == pending_time_ || (screen && when - pending_time_ < kTextUpdate));
  if (pending_ && !joins) flush();
  if (joins) return;
  pending_ = true;
  pending_time_ = when;
}

void LedBankView::flush() {
  if (!pending_) return;
  std::string lamps;
  for (PinLevel l : levels_) lamps += lamp(l);
  out_ << format_seconds(pending_time_) << "  " << label_ << "  " << lamps;
  if (screen_) out_ << "  " << LcdView::rows(*screen_);
  out_ << '\n';
  out_.flush();
  pending_ = false;
}

}  // namespace vboard
