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

// With the display: its rows beside the lamps; the characters of one update
// join the line of the instant it began at, an LED change of its own instant
// does not.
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
  view.flush();
  EXPECT_EQ(out.str(),
            "0.000000000  PB8..PB15  ........  |                |                |\n"
            "1.000000000  PB8..PB15  #.......  |AB              |                |\n"
            "1.006000000  PB8..PB15  #.......  |ABC             |                |\n"
            "1.007000000  PB8..PB15  ##......  |ABC             |                |\n");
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
            "0.100000000  PB8..PB15  3#......\n"   // PB9 at its level at the end
            "0.200000000  PB8..PB15  7#......\n"   // 15 ms + 50 ms
            "0.300000000  PB8..PB15  ##......\n"   // steady again
            "2.500000000  PB8..PB15  ###.....\n"   // single changes: their own instants
            "2.700000000  PB8..PB15  ##......\n");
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
