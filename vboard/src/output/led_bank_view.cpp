#include "output/led_bank_view.h"

#include <algorithm>

#include "parts/board_pins.h"

namespace vboard {

namespace {
char lamp(PinLevel level) { return level == PinLevel::High ? '#' : level == PinLevel::Low ? '.' : '-'; }
}  // namespace

LedBankView::LedBankView(std::ostream& out)
    : out_(out), leds_(board_pins_with(PinRole::Led)), label_(pin_range_name(PinRole::Led, "..")),
      levels_(leds_.size(), PinLevel::Floating) {}

void LedBankView::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  const auto led = std::find(leds_.begin(), leds_.end(), pin);
  if (led == leds_.end()) return;
  // The line of an instant is complete once a later change arrives.
  if (pending_ && when != pending_time_) flush();
  levels_[static_cast<std::size_t>(led - leds_.begin())] = level;
  pending_ = true;
  pending_time_ = when;
}

void LedBankView::flush() {
  if (!pending_) return;
  std::string lamps;
  for (PinLevel l : levels_) lamps += lamp(l);
  out_ << format_seconds(pending_time_) << "  " << label_ << "  " << lamps << '\n';
  out_.flush();
  pending_ = false;
}

}  // namespace vboard
