// The LED bank as a person at the board sees it: one line per moment at which
// any LED pin of the board pin table changes, "<seconds>  PB8..PB15  #.......",
// '#' lit, '.' dark, '-' not driven. Changes at one instant make one line.
// With the display shown beside it, its two rows follow on the line,
// "  |<row 0>|<row 1>|", and a change of the text makes a line too. Every line
// shows the LEDs and the text as they stood at its time: the characters of one
// text update (within 5 ms of its first) make one line, at the time of the
// last of them, while an LED change in between ends that line and makes its
// own, with the text as far as it had come.
//
// A lamp driven faster than the eye follows (PWM) would give a line per edge.
// In Brightness mode (the default of the command) time is cut into refreshes
// of kRefresh: a refresh in which some LED changes three times or more is one
// line, at its start, showing what each LED did over the refresh: '-' never
// driven, '.' never lit, '#' lit throughout, else '1' to '9' tenths lit. That
// line is left out when it shows what the line before showed. Other
// refreshes give the exact lines of Edges mode.
//
// The time is right-aligned to the width of the latest time the run can
// reach, so the columns stay aligned past 10 s.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/pin_level.h"
#include "parts/hd44780_controller.h"

namespace vboard {

class LedBankView : public PinObserver {
 public:
  enum class Mode { Edges, Brightness };
  static constexpr SimDuration kRefresh = milliseconds(100);

  // Times up to `latest` keep one width (later ones are wider).
  explicit LedBankView(std::ostream& out, Mode mode = Mode::Edges, SimTime latest = 0);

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
  std::size_t time_width_;
  SimTime pending_time_ = 0;   // the line's time: its latest change
  SimTime pending_first_ = 0;  // its first change
  bool pending_ = false;
  bool pending_text_ = false;  // only text changes so far: later characters may join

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
  std::vector<bool> driven_;      // driven at some time within the refresh
  bool last_was_summary_ = false;
  std::string last_summary_;
};

}  // namespace vboard
