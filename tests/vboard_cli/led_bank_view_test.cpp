#include <gtest/gtest.h>

#include <sstream>

#include "output/lcd_view.h"
#include "output/led_bank_view.h"

namespace vboard {
namespace {

TEST(LedBankView, OneLinePerInstantWithEveryLamp) {
  std::ostringstream out;
  LedBankView view(out);
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Floating, 0);
  view.on_pin_change({0, 0}, PinLevel::High, 0);  // a key: not a lamp
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Low, seconds(1));
  view.on_pin_change({1, 8}, PinLevel::High, seconds(3));
  view.on_pin_change({1, 15}, PinLevel::High, seconds(3));
  EXPECT_EQ(out.str(),
            "0.000000000  PB8..PB15  --------\n"
            "1.000000000  PB8..PB15  ........\n");
  view.flush();
  view.flush();  // nothing held back any more
  EXPECT_EQ(out.str(),
            "0.000000000  PB8..PB15  --------\n"
            "1.000000000  PB8..PB15  ........\n"
            "3.000000000  PB8..PB15  #......#\n");
}

Hd44780Screen text(const char* row0, const char* row1) {
  Hd44780Screen s;
  s.rows = {row0, row1};
  return s;
}

// With the display: its rows beside the lamps, each line as the display
// stood at its time. The characters of one update make one line at the time
// of the last of them; an LED change ends that line and gets its own, with
// the text as far as it had come; changes at one instant are one line.
TEST(LedBankView, DisplayRowsBesideTheLamps) {
  std::ostringstream out;
  LedBankView view(out);
  const char* blank = "                ";
  view.on_screen_change(text(blank, blank), 0);
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Low, 0);
  view.on_pin_change({1, 8}, PinLevel::High, seconds(1));
  view.on_screen_change(text("A               ", blank), seconds(1) + microseconds(40));
  view.on_screen_change(text("AB              ", blank), seconds(1) + microseconds(80));
  view.on_screen_change(text("ABC             ", blank), seconds(1) + milliseconds(6));
  view.on_pin_change({1, 9}, PinLevel::High, seconds(1) + milliseconds(7));
  view.on_screen_change(text("X               ", blank), seconds(2));
  view.on_pin_change({1, 10}, PinLevel::High, seconds(2) + microseconds(50));
  view.on_screen_change(text("XY              ", blank), seconds(2) + microseconds(100));
  view.on_screen_change(text("XYZ             ", blank), seconds(3));
  view.on_pin_change({1, 11}, PinLevel::High, seconds(3));
  view.flush();
  EXPECT_EQ(out.str(),
            "0.000000000  PB8..PB15  ........  |                |                |\n"
            "1.000000000  PB8..PB15  #.......  |                |                |\n"
            "1.000080000  PB8..PB15  #.......  |AB              |                |\n"
            "1.006000000  PB8..PB15  #.......  |ABC             |                |\n"
            "1.007000000  PB8..PB15  ##......  |ABC             |                |\n"
            "2.000000000  PB8..PB15  ##......  |X               |                |\n"
            "2.000050000  PB8..PB15  ###.....  |X               |                |\n"
            "2.000100000  PB8..PB15  ###.....  |XY              |                |\n"
            "3.000000000  PB8..PB15  ####....  |XYZ             |                |\n");
}

// Times keep one width up to the latest the run can reach.
TEST(LedBankView, TimesAlignedUpToTheLatest) {
  std::ostringstream out;
  LedBankView view(out, LedBankView::Mode::Edges, seconds(12));
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Low, 0);
  view.on_pin_change({1, 8}, PinLevel::High, seconds(9));
  view.on_pin_change({1, 8}, PinLevel::Low, seconds(11));
  view.flush();
  EXPECT_EQ(out.str(),
            " 0.000000000  PB8..PB15  ........\n"
            " 9.000000000  PB8..PB15  #.......\n"
            "11.000000000  PB8..PB15  ........\n");
}

// A PWM-driven lamp shows as its brightness over each refresh, one line while
// it stays the same; an LED that changes once in a refresh keeps its exact
// instant; once the flicker stops the steady levels get a line.
TEST(LedBankView, BrightnessOfAPwmLedOverEachRefresh) {
  std::ostringstream out;
  LedBankView view(out, LedBankView::Mode::Brightness);
  ASSERT_EQ(LedBankView::kRefresh, milliseconds(100));
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Low, 0);
  for (int k = 0; k < 250; ++k) {  // PB8 at 1 kHz, 30 % lit, for 250 ms
    view.on_pin_change({1, 8}, PinLevel::High, milliseconds(k));
    if (k == 150) view.on_pin_change({1, 9}, PinLevel::High, milliseconds(k) + microseconds(100));
    view.on_pin_change({1, 8}, PinLevel::Low, milliseconds(k) + microseconds(300));
  }
  view.on_pin_change({1, 8}, PinLevel::High, milliseconds(250));  // then steady
  view.on_pin_change({1, 10}, PinLevel::High, milliseconds(2500));
  view.on_pin_change({1, 10}, PinLevel::Low, milliseconds(2700));
  view.finish(seconds(3));
  EXPECT_EQ(out.str(),
            "0.000000000  PB8..PB15  3.......\n"   // 30 ms lit of 100
            "0.100000000  PB8..PB15  35......\n"   // PB9 lit from 150.1 ms: half of it
            "0.200000000  PB8..PB15  7#......\n"   // 15 ms + 50 ms
            "0.300000000  PB8..PB15  ##......\n"   // steady again
            "2.500000000  PB8..PB15  ###.....\n"   // single changes: their own instants
            "2.700000000  PB8..PB15  ##......\n");
}

// A flickering refresh's line shows what each LED did over it: the set-up
// that first drives the pins is no level at the refresh's start.
TEST(LedBankView, BrightnessLineShowsEachLedOverItsRefresh) {
  std::ostringstream out;
  LedBankView view(out, LedBankView::Mode::Brightness);
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Floating, 0);
  view.on_pin_change({1, 9}, PinLevel::Low, milliseconds(10));
  view.on_pin_change({1, 10}, PinLevel::High, milliseconds(20));  // lit 80 of 100 ms
  view.on_pin_change({1, 11}, PinLevel::Low, milliseconds(30));
  view.on_pin_change({1, 11}, PinLevel::Floating, milliseconds(40));  // driven for a while, never lit
  for (int k = 0; k < 200; ++k) {  // PB8 at 1 kHz, 30 % lit
    view.on_pin_change({1, 8}, PinLevel::High, milliseconds(k));
    view.on_pin_change({1, 8}, PinLevel::Low, milliseconds(k) + microseconds(300));
  }
  view.finish(milliseconds(200));
  EXPECT_EQ(out.str(),
            "0.000000000  PB8..PB15  3.8.----\n"
            "0.100000000  PB8..PB15  3.#-----\n");
}

// A flicker that goes on unchanged is one line, however long.
TEST(LedBankView, SteadyBrightnessIsOneLine) {
  std::ostringstream out;
  LedBankView view(out, LedBankView::Mode::Brightness);
  for (std::uint8_t p = 8; p <= 15; ++p) view.on_pin_change({1, p}, PinLevel::Low, 0);
  const SimDuration period = period_of(1440);
  for (SimTime t = 0; t < seconds(5); t += period) {
    view.on_pin_change({1, 9}, PinLevel::High, t);
    view.on_pin_change({1, 9}, PinLevel::Low, t + period * 4 / 5);
  }
  view.finish(seconds(5));
  EXPECT_EQ(out.str(), "0.000000000  PB8..PB15  .8......\n");
}

TEST(LcdView, OneLinePerChangeOfTheText) {
  std::ostringstream out;
  LcdView view(out);
  view.on_screen_change(text("RTC:    12:00:01", "      2019-01-01"), seconds(2) + nanoseconds(5));
  EXPECT_EQ(out.str(), "2.000000005 |RTC:    12:00:01|      2019-01-01|\n");
}

}  // namespace
}  // namespace vboard
