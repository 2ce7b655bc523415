#include "output/led_bank_view.h"

namespace vboard {

namespace {
constexpr std::uint8_t kPortB = 1, kFirstLed = 8;

char lamp(PinLevel level) { return level == PinLevel::High ? '#' : level == PinLevel::Low ? '.' : '-'; }
}  // namespace

void LedBankView::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  if (pin.port != kPortB || pin.pin < kFirstLed) return;
  // The line of an instant is complete once a later change arrives.
  if (pending_ && when != pending_time_) flush();
  levels_[pin.pin - kFirstLed] = level;
  pending_ = true;
  pending_time_ = when;
}

void LedBankView::flush() {
  if (!pending_) return;
  std::string lamps;
  for (PinLevel l : levels_) lamps += lamp(l);
  out_ << format_seconds(pending_time_) << "  PB8..PB15  " << lamps << '\n';
  out_.flush();
  pending_ = false;
}

}  // namespace vboard
