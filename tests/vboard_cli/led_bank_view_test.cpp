#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace vboard
