// The LED bank as a person at the board sees it: one line per moment at which
// any LED pin of the board pin table changes, "<seconds>  PB8..PB15  #.......",
// '#' lit, '.' dark, '-' not driven. Changes at one instant make one line.
// With the display shown beside it, its two rows follow on the line,
// "  |<row 0>|<row 1>|", and a change of the text makes a line too: the
// changes of one text update (within 5 ms of its first) make one line.
//
// A lamp driven faster than the eye follows (PWM) would give a line per edge.
// In Brightness mode (the default of the command) time is cut into refreshes
// of kRefresh: a refresh in which some LED changes three times or more is one
// line, at its start, showing such an LED as how long it was lit, '1' to '9' tenths
// of the refresh ('.' and '#' for never and always), and every other LED at
// its level at the refresh's end; that line is left out when it shows what the
// line before showed. Other refreshes give the exact lines of Edges mode.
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
  enum class Mode { Edges, Brightness };
  static constexpr SimDuration kRefresh = milliseconds(100);

  explicit LedBankView(std::ostream& out, Mode mode = Mode::Edges);

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;
  // The display's text, from its first report (at power-up) on.
  void on_screen_change(const Hd44780Screen& screen, SimTime when);
  // Brightness mode: the refreshes that end by `now` are complete; their lines
  // are written. (Edges mode writes each line once a later change arrives.)
  void advance_to(SimTime now);
  // Writes the line of the latest instant, if any is still held back; in
  // Brightness mode, after the refreshes complete by `end`, and the refresh
  // `end` falls in as far as it went.
  void flush();
  void finish(SimTime end);

 private:
  // Edges mode, and the refreshes of Brightness mode replayed exactly.
  void edge_pin(std::size_t led, PinLevel level, SimTime when);
  void edge_screen(const Hd44780Screen& screen, SimTime when);
  void at(SimTime when, bool screen);
  void write_line(SimTime when, const std::string& lamps);

  // Brightness mode.
  struct Change {
    SimTime time;
    std::size_t led;  // leds_.size() for a change of the display's text
    PinLevel level;
    std::optional<Hd44780Screen> screen;
  };
  void close_refresh(SimTime end);
  std::string lamps_now() const;

  std::ostream& out_;
  Mode mode_;
  std::vector<PinId> leds_;  // in the order they are shown
  std::string label_;        // "PB8..PB15"
  std::vector<PinLevel> levels_;
  std::optional<Hd44780Screen> screen_;
  SimTime pending_time_ = 0;
  bool pending_ = false;

  // The refresh under way: [refresh_start_, refresh_start_ + kRefresh).
  static constexpr std::size_t kMaxChanges = 256;  // more in one refresh: shown as brightness
  SimTime refresh_start_ = 0;
  std::vector<Change> changes_;
  bool overflow_ = false;
  std::vector<PinLevel> now_levels_;  // levels as the changes so far leave them
  std::optional<Hd44780Screen> now_screen_;
  std::vector<unsigned> edge_counts_;
  std::vector<SimDuration> lit_;  // lit time within the refresh so far
  std::vector<SimTime> since_;    // last change of each LED, or the refresh start
  bool last_was_summary_ = false;
  std::string last_summary_;
};

}  // namespace vboard
