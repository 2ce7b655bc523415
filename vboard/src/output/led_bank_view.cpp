#include "output/led_bank_view.h"

#include <algorithm>

#include "output/lcd_view.h"
#include "parts/board_pins.h"

namespace vboard {

namespace {
constexpr SimDuration kTextUpdate = milliseconds(5);
// Changes of one LED in one refresh from which on it flickers: a set-up that
// takes a pin from floating to low to high is not yet a flicker.
constexpr unsigned kFlicker = 3;

char lamp(PinLevel level) { return level == PinLevel::High ? '#' : level == PinLevel::Low ? '.' : '-'; }

// '.' never lit, '#' always, else the tenths of the refresh it was lit, 1 to 9.
char brightness(SimDuration lit, SimDuration span) {
  if (lit == 0) return '.';
  if (lit >= span) return '#';
  const auto tenths = static_cast<char>((lit * 10 + span / 2) / span);
  return static_cast<char>('0' + std::clamp<char>(tenths, 1, 9));
}
}  // namespace

LedBankView::LedBankView(std::ostream& out, Mode mode, SimTime latest)
    : out_(out), mode_(mode), leds_(board_pins_with(PinRole::Led)), label_(pin_range_name(PinRole::Led, "..")),
      levels_(leds_.size(), PinLevel::Floating), time_width_(format_seconds(latest).size()), now_levels_(levels_),
      edge_counts_(leds_.size(), 0), lit_(leds_.size(), 0), since_(leds_.size(), 0),
      driven_(leds_.size(), false) {}

void LedBankView::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  const auto led = std::find(leds_.begin(), leds_.end(), pin);
  if (led == leds_.end()) return;
  const auto index = static_cast<std::size_t>(led - leds_.begin());
  if (mode_ == Mode::Edges) return edge_pin(index, level, when);

  advance_to(when);
  if (now_levels_[index] == PinLevel::High) lit_[index] += when - since_[index];
  since_[index] = when;
  if (level != now_levels_[index]) ++edge_counts_[index];
  if (level != PinLevel::Floating) driven_[index] = true;
  now_levels_[index] = level;
  if (changes_.size() < kMaxChanges) changes_.push_back({when, index, level, std::nullopt});
  else overflow_ = true;
}

void LedBankView::on_screen_change(const Hd44780Screen& screen, SimTime when) {
  if (mode_ == Mode::Edges) return edge_screen(screen, when);
  advance_to(when);
  now_screen_ = screen;
  if (changes_.size() < kMaxChanges) changes_.push_back({when, leds_.size(), PinLevel::Floating, screen});
  else overflow_ = true;
}

void LedBankView::advance_to(SimTime now) {
  if (mode_ == Mode::Edges) return;
  while (now >= refresh_start_ + kRefresh) {
    close_refresh(refresh_start_ + kRefresh);
    // Refreshes without a change in between show nothing new but the steady
    // levels after a flickering one, which the first of them has written.
    if (changes_.empty() && !last_was_summary_ && now >= refresh_start_ + kRefresh)
      refresh_start_ += (now - refresh_start_) / kRefresh * kRefresh;
  }
}

std::string LedBankView::lamps_now() const {
  std::string lamps;
  for (PinLevel l : now_levels_) lamps += lamp(l);
  return lamps;
}

void LedBankView::close_refresh(SimTime end) {
  const bool flickers =
      overflow_ || std::any_of(edge_counts_.begin(), edge_counts_.end(), [](unsigned n) { return n >= kFlicker; });
  if (!flickers) {
    for (const Change& c : changes_) {
      if (c.screen) edge_screen(*c.screen, c.time);
      else edge_pin(c.led, c.level, c.time);
    }
    if (last_was_summary_) {
      // Steady again after flickering: the levels as they now stand.
      flush();
      if (changes_.empty() && lamps_now() != last_summary_) write_line(refresh_start_, lamps_now());
    }
    last_was_summary_ = false;
  } else {
    flush();
    std::string lamps;
    for (std::size_t i = 0; i < leds_.size(); ++i) {
      const SimDuration lit = lit_[i] + (now_levels_[i] == PinLevel::High ? end - since_[i] : 0);
      lamps += driven_[i] ? brightness(lit, end - refresh_start_) : '-';
    }
    levels_ = now_levels_;
    screen_ = now_screen_;
    if (!last_was_summary_ || lamps != last_summary_) write_line(refresh_start_, lamps);
    last_was_summary_ = true;
    last_summary_ = lamps;
  }
  changes_.clear();
  overflow_ = false;
  std::fill(edge_counts_.begin(), edge_counts_.end(), 0u);
  std::fill(lit_.begin(), lit_.end(), SimDuration{0});
  std::fill(since_.begin(), since_.end(), end);
  for (std::size_t i = 0; i < leds_.size(); ++i) driven_[i] = now_levels_[i] != PinLevel::Floating;
  refresh_start_ = end;
}

void LedBankView::finish(SimTime end) {
  if (mode_ == Mode::Brightness) {
    advance_to(end);
    if (end > refresh_start_ && (!changes_.empty() || last_was_summary_)) close_refresh(end);
  }
  flush();
}

// ---- Edges: one line per instant --------------------------------------------

void LedBankView::edge_pin(std::size_t led, PinLevel level, SimTime when) {
  at(when, false);
  levels_[led] = level;
}

void LedBankView::edge_screen(const Hd44780Screen& screen, SimTime when) {
  at(when, true);
  screen_ = screen;
}

// The line of an instant is complete once a later change arrives. A text
// update goes to the display character by character over a millisecond or
// so: its changes make one line, at the time of the latest; an LED change at
// another instant ends it.
void LedBankView::at(SimTime when, bool screen) {
  if (pending_ && when == pending_time_) {
    pending_text_ = pending_text_ && screen;
    return;
  }
  if (pending_ && screen && pending_text_ && when - pending_first_ < kTextUpdate) {
    pending_time_ = when;
    return;
  }
  flush();
  pending_ = true;
  pending_text_ = screen;
  pending_time_ = pending_first_ = when;
}

void LedBankView::flush() {
  if (!pending_) return;
  std::string lamps;
  for (PinLevel l : levels_) lamps += lamp(l);
  write_line(pending_time_, lamps);
  pending_ = false;
}

void LedBankView::write_line(SimTime when, const std::string& lamps) {
  const std::string time = format_seconds(when);
  if (time.size() < time_width_) out_ << std::string(time_width_ - time.size(), ' ');
  out_ << time << "  " << label_ << "  " << lamps;
  if (screen_) out_ << "  " << LcdView::rows(*screen_);
  out_ << '\n';
  out_.flush();
}

}  // namespace vboard
