// calendar_clock on the board, from what its display shows and its LED pins:
// the start-up screen, one more second at each event, warm resets and
// interrupts at awkward instants, no display, no watch crystal, midnight, and
// the screen when the RTC cannot be read. The dates of the calendar are in
// calendar_dates_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clock_screens.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr const char* kStartRow0 = "RTC:     0:00:00";
constexpr const char* kStartRow1 = "      0000-00-00";

std::string clock_row(int h, int m, int s) {
  char text[17];
  std::snprintf(text, sizeof text, "RTC:    %2d:%02d:%02d", h, m, s);
  return text;
}

// The screens that lasted, after the start-up screen, as "row0|row1".
std::vector<std::string> shown_after_start_up(const ScreenLog& log) {
  std::vector<std::string> out;
  bool started = false;
  for (const Shown& s : log.lasting(milliseconds(5))) {
    if (s.rows[0] == kStartRow0 && s.rows[1] == kStartRow1) started = true;
    if (started) out.push_back(s.rows[0] + "|" + s.rows[1]);
  }
  return out;
}

std::string screen(const std::string& row0, const std::string& row1) { return row0 + "|" + row1; }

TEST(CalendarClock, StartUpScreenThenOneMoreSecondAtEachEvent) {
  ClockRun run;
  run.run_until(milliseconds(6500));  // the watch crystal takes 1 s to start
  const auto events = run.program.change_times("PB8", 0);
  ASSERT_GE(events.size(), 6u);  // set-up low, then one change per second
  const auto shown = run.log.lasting(milliseconds(5));
  // Before the first second event: exactly the start-up texts.
  const Shown* before = run.log.at(events[1] - 1);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->rows[0], kStartRow0);
  EXPECT_EQ(before->rows[1], kStartRow1);
  EXPECT_EQ(shown_after_start_up(run.log),
            (std::vector<std::string>{screen(kStartRow0, kStartRow1), screen(clock_row(12, 0, 1), "      2019-01-01"),
                                      screen(clock_row(12, 0, 2), "      2019-01-01"),
                                      screen(clock_row(12, 0, 3), "      2019-01-01"),
                                      screen(clock_row(12, 0, 4), "      2019-01-01"),
                                      screen(clock_row(12, 0, 5), "      2019-01-01")}));
  // Each update follows its event within a few milliseconds.
  for (std::size_t k = 1; k <= 5; ++k) {
    const Shown* after = run.log.at(events[k] + milliseconds(3));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->rows[0], clock_row(12, 0, static_cast<int>(k))) << "event " << k;
  }
  EXPECT_TRUE(run.display_warnings().empty()) << run.display_warnings().front();
}

TEST(CalendarClock, SecondEventsOneSecondApartAndToggleStoresNameOnePinEach) {
  ClockRun run;
  run.run_until(seconds(7));
  const auto pb8 = run.program.change_times("PB8", 0);
  ASSERT_GE(pb8.size(), 6u);
  for (std::size_t k = 2; k < pb8.size(); ++k) {
    // The second event is timed by the watch crystal; the handler's toggle
    // comes a fixed few instructions after it.
    const SimTime gap = pb8[k] - pb8[k - 1];
    EXPECT_NEAR(to_seconds(gap), 1.0, 2e-6) << "PB8 change " << k;
  }
  const auto pb15 = run.program.change_times("PB15", 0);
  ASSERT_GE(pb15.size(), 5u);
  for (std::size_t k = 2; k < pb15.size(); ++k) {
    const double gap = to_seconds(pb15[k] - pb15[k - 1]);
    EXPECT_GE(gap, 1.000) << "PB15 change " << k;
    EXPECT_LE(gap, 1.003) << "PB15 change " << k;
  }
  // A toggle is one store to BSRR naming its own pin only: neither can undo
  // the other, wherever the interrupt falls.
  for (const auto& w : run.program.register_writes()) {
    if (w.device != "GPIOB" || w.time < pb8[1] - milliseconds(900)) continue;
    EXPECT_EQ(w.offset, 0x10u) << "GPIOB written at offset " << w.offset << " at " << format_seconds(w.time);
    EXPECT_TRUE(w.value == 0x0100 || w.value == 0x01000000 || w.value == 0x8000 || w.value == 0x80000000)
        << "BSRR value " << std::hex << w.value;
  }
}

// A warm reset inside the handler's display update: between the two nibbles
// of a character (the controller is left with half a byte) and between two
// characters. The display keeps its state over the reset; LCD_Initialize
// brings it back, and the clock starts again from 12:00:00.
TEST(CalendarClock, WarmResetInTheMiddleOfADisplayUpdate) {
  // A first run gives the instants of the second update's nibbles (a run is
  // the same every time).
  std::vector<SimTime> falls;
  {
    ClockRun probe;
    probe.run_until(milliseconds(3100));
    const auto pb8 = probe.program.change_times("PB8", 0);
    ASSERT_GE(pb8.size(), 3u);
    falls = probe.enable_falls(pb8[2], pb8[2] + milliseconds(5));
    ASSERT_GE(falls.size(), 20u);
  }
  struct Case {
    const char* name;
    SimTime reset;
    unsigned pending_nibbles;
  };
  const Case cases[] = {
      // Write strobes come in pairs, one per byte; right after one, before
      // anything else happens on the bus.
      {"between the nibbles of a character", falls[10] + nanoseconds(100), 1},
      {"between two characters", falls[11] + nanoseconds(100), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardOptions options;
    options.resets = {c.reset};
    ClockRun run(options);
    run.run_until(c.reset + nanoseconds(100));
    EXPECT_EQ(run.display().bus().pending_nibbles(), c.pending_nibbles);
    run.run_until(c.reset + milliseconds(3500));
    std::vector<std::string> after;
    for (const Shown& s : run.log.lasting(milliseconds(5)))
      if (s.time > c.reset) after.push_back(s.rows[0] + "|" + s.rows[1]);
    const std::vector<std::string> expected = {screen(kStartRow0, kStartRow1),
                                               screen(clock_row(12, 0, 1), "      2019-01-01"),
                                               screen(clock_row(12, 0, 2), "      2019-01-01"),
                                               screen(clock_row(12, 0, 3), "      2019-01-01")};
    // The screen left by the interrupted update may come first.
    ASSERT_GE(after.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(after.end() - static_cast<long>(expected.size()), after.end()), expected);
  }
}

// The RTC interrupt entered at instants all through the start-up, as a
// second event left pending by a warm reset would: the display hears only
// main's start-up until the screen is written, and the update left out
// follows at once.
TEST(CalendarClock, InterruptDuringStartUpLeavesTheDisplayToMain) {
  ClockRun reference;
  reference.run_until(milliseconds(1900));  // start-up done, the first second event still to come
  const std::vector<Hd44780Write> start_up = reference.display_writes;
  ASSERT_GE(start_up.size(), 20u);
  const SimTime lcd_first = start_up.front().time, screen_done = start_up.back().time;
  const SimTime instants[] = {
      lcd_first - milliseconds(1),                         // before LCD_Initialize's first nibble
      lcd_first + (start_up[3].time - lcd_first) / 2,      // among the bare nibbles
      start_up[8].time + microseconds(20),                 // during the polled commands
      (start_up[12].time + start_up[13].time) / 2,         // during main's texts
      screen_done - microseconds(5),                       // during main's last character
  };
  for (SimTime at : instants) {
    SCOPED_TRACE(format_seconds(at));
    ClockRun run;
    run.run_until(at);
    run.pend_rtc_interrupt();
    run.run_until(milliseconds(1900));
    const auto& writes = run.display_writes;
    ASSERT_GE(writes.size(), start_up.size());
    for (std::size_t i = 0; i < start_up.size(); ++i) {
      EXPECT_EQ(writes[i].rs, start_up[i].rs) << "byte " << i;
      EXPECT_EQ(writes[i].byte, start_up[i].byte) << "byte " << i;
    }
    EXPECT_GT(writes.size(), start_up.size()) << "the update left out never came";
    const Shown* now = run.log.at(milliseconds(1900));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->rows[0], clock_row(12, 0, 0));
    EXPECT_EQ(now->rows[1], "      2019-01-01");
    EXPECT_TRUE(run.display_warnings().empty()) << run.display_warnings().front();
  }
}

TEST(CalendarClock, WithoutADisplayTheLedsKeepTheirTiming) {
  BoardOptions options;
  options.display_present = false;
  ClockRun run(options);
  run.run_until(seconds(10));
  const auto pb8 = run.program.change_times("PB8", 0);
  ASSERT_GE(pb8.size(), 8u);
  for (std::size_t k = 2; k < pb8.size(); ++k) EXPECT_NEAR(to_seconds(pb8[k] - pb8[k - 1]), 1.0, 2e-6);
  const auto pb15 = run.program.change_times("PB15", 0);
  ASSERT_GE(pb15.size(), 6u);
  // The heartbeat may be held up by the handler's bounded busy waits, 21
  // transfers of at most 16 status reads each: a few milliseconds.
  for (std::size_t k = 2; k < pb15.size(); ++k) {
    const double gap = to_seconds(pb15[k] - pb15[k - 1]);
    EXPECT_GE(gap, 1.000);
    EXPECT_LE(gap, 1.015);
  }
}

// The clock set-up gives up on the crystal and runs from the internal
// oscillator with a 9 ms tick, so its time-outs and the heartbeat are 9 times
// longer: the start-up screen comes after a minute.
TEST(CalendarClock, WithoutTheWatchCrystalTheStartUpScreenStays) {
  BoardOptions options;
  options.lse_present = false;
  ClockRun run(options);
  run.run_until(seconds(110));
  const Shown* now = run.log.at(seconds(110));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->rows[0], kStartRow0);
  EXPECT_EQ(now->rows[1], kStartRow1);
  EXPECT_EQ(run.program.change_times("PB8", 0).size(), 1u) << "PB8: only its set-up low";
  EXPECT_GE(run.program.change_times("PB15", 0).size(), 5u) << "the heartbeat runs on";
}

TEST(CalendarClock, MidnightShowsZeroHoursAndTheNextDate) {
  ClockRun run;
  run.run_until(milliseconds(1500));
  run.set_rtc_counter(23 * 3600 + 59 * 60 + 57);
  run.run_until(milliseconds(6000));
  std::vector<std::string> after;
  for (const Shown& s : run.log.lasting(milliseconds(5)))
    if (s.time > milliseconds(1500)) after.push_back(s.rows[0] + "|" + s.rows[1]);
  EXPECT_EQ(after, (std::vector<std::string>{screen(clock_row(23, 59, 58), "      2019-01-01"),
                                             screen(clock_row(23, 59, 59), "      2019-01-01"),
                                             screen(clock_row(0, 0, 0), "      2019-01-02"),
                                             screen(clock_row(0, 0, 1), "      2019-01-02")}));
}

// At midnight the HAL writes the counter back through configuration mode; with
// the RTC clock stopped that write never completes, both reads fail after
// their time-outs, and the fields show dashes, not the records' contents.
TEST(CalendarClock, FailedReadsShowDashes) {
  SimTime midnight_event = 0;
  {
    ClockRun probe;
    probe.run_until(milliseconds(1500));
    probe.set_rtc_counter(23 * 3600 + 59 * 60 + 59);
    probe.run_until(milliseconds(3000));
    const auto pb8 = probe.program.change_times("PB8", milliseconds(1500));
    ASSERT_FALSE(pb8.empty());
    midnight_event = pb8.front();
  }
  ClockRun run;
  run.run_until(milliseconds(1500));
  run.set_rtc_counter(23 * 3600 + 59 * 60 + 59);
  // The counter moves on one RTC clock (30.5 us) after the second flag, and the
  // HAL's write-back of the folded counter needs three more.
  run.run_until(midnight_event + microseconds(45));
  run.stop_watch_crystal();
  run.run_until(midnight_event + seconds(4));
  const Shown* now = run.log.at(midnight_event + seconds(4));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->rows[0], "RTC:    --:--:--");
  EXPECT_EQ(now->rows[1], "      ----------");
}

}  // namespace
}  // namespace vboard::testing

namespace vboard::testing {
namespace {

// Fast-forward skips idle loop iterations only: every board pin, the display
// bus included, changes at the same instants as when every instruction runs.
TEST(CalendarClock, SameTracesWithoutFastForward) {
  BoardOptions slow;
  slow.fast_forward = false;
  ClockRun fast_run, slow_run(slow);
  const SimTime end = milliseconds(2050);  // start-up and the first second event
  fast_run.run_until(end);
  slow_run.run_until(end);
  for (PinId p : fast_run.program.board().board_pins()) {
    const std::string name = p.name();
    const auto a = fast_run.program.changes(name.c_str()), b = slow_run.program.changes(name.c_str());
    ASSERT_EQ(a.size(), b.size()) << name;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].time, b[i].time) << name << " change " << i;
      EXPECT_EQ(a[i].level, b[i].level) << name << " change " << i;
    }
  }
  EXPECT_GT(fast_run.program.changes("PC10").size(), 100u) << "the display bus was busy";
  const Shown* a = fast_run.log.at(end);
  const Shown* b = slow_run.log.at(end);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rows, b->rows);
  EXPECT_EQ(a->rows[0], clock_row(12, 0, 1));
}

}  // namespace
}  // namespace vboard::testing

namespace vboard::testing {
namespace {

// A warm reset at instants spread over the start-up and over a display update:
// whatever state the reset leaves the controller in, the clock comes back with
// the start-up screen and then the right time.
TEST(CalendarClock, WarmResetAtAnyInstantComesBackToTheClock) {
  ClockRun reference;
  reference.run_until(milliseconds(2100));
  const auto pb8 = reference.program.change_times("PB8", 0);
  ASSERT_GE(pb8.size(), 2u);
  const SimTime first_event = pb8[1];
  const auto& writes = reference.display_writes;
  ASSERT_FALSE(writes.empty());
  const SimTime lcd_start = writes.front().time;
  std::vector<SimTime> instants;
  for (int k = 0; k < 8; ++k) instants.push_back(lcd_start - milliseconds(1) + k * milliseconds(7));  // start-up
  for (int k = 0; k < 8; ++k) instants.push_back(first_event + k * microseconds(150));  // the first update
  for (SimTime at : instants) {
    SCOPED_TRACE(format_seconds(at));
    BoardOptions options;
    options.resets = {at};
    ClockRun run(options);
    run.run_until(at + milliseconds(3500));
    std::vector<std::string> after;
    for (const Shown& s : run.log.lasting(milliseconds(5)))
      if (s.time > at) after.push_back(s.rows[0] + "|" + s.rows[1]);
    // The last start-up screen, then (when a second event came during the
    // start-up and was made up for) the set time, then one more second each.
    const auto start = std::find(after.rbegin(), after.rend(), screen(kStartRow0, kStartRow1));
    ASSERT_NE(start, after.rend());
    std::vector<std::string> next(start.base(), after.end());
    if (!next.empty() && next.front() == screen(clock_row(12, 0, 0), "      2019-01-01")) next.erase(next.begin());
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[0], screen(clock_row(12, 0, 1), "      2019-01-01"));
    EXPECT_EQ(next[1], screen(clock_row(12, 0, 2), "      2019-01-01"));
  }
}

}  // namespace
}  // namespace vboard::testing
