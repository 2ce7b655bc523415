// The board pin table and the pin names the command accepts.
#include <gtest/gtest.h>

#include <string>

#include "parts/board_pins.h"

namespace vboard {
namespace {

// The port letter becomes an index counted from A = 0, so PE9 is {4, 9}. The refused names show
// the rules: a port past E, a number past 15, a leading zero, lower case, no digits, a sign, and
// empty text.
TEST(BoardPins, PinNamesParseOverEveryPortAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<PinId> pin;
  };
  const Case cases[] = {
      {"PA0", PinId{0, 0}},   {"PB15", PinId{1, 15}}, {"PE9", PinId{4, 9}},  {"PC13", PinId{2, 13}},
      {"PF0", std::nullopt},  {"PA16", std::nullopt}, {"PA01", std::nullopt}, {"pa0", std::nullopt},
      {"PA", std::nullopt},   {"PA-1", std::nullopt}, {"PA100", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pin_name(c.text), c.pin) << c.text;
}

TEST(BoardPins, EveryTablePinIsNamedOnceAndFoundByItsName) {
  for (const BoardPin& p : board_pin_table()) {
    const auto parsed = parse_pin_name(p.pin.name());
    ASSERT_TRUE(parsed) << p.pin.name();
    // The addresses are compared, not the contents. If two rows held the same pin, the lookup
    // could return only one of them, and the other row would fail here.
    EXPECT_EQ(board_pin(*parsed), &p) << p.pin.name() << " is in the table once";
  }
  EXPECT_EQ(board_pin(PinId{4, 0}), nullptr) << "PE0 is wired to nothing";
}

TEST(BoardPins, RolesGiveTheLedBankAndTheKeysInOrder) {
  EXPECT_EQ(pin_range_name(PinRole::Led, ".."), "PB8..PB15");
  EXPECT_EQ(pin_range_name(PinRole::Key, "-"), "PA0-PA3");
  for (PinId key : board_pins_with(PinRole::Key))
    EXPECT_EQ(level_at_rest(board_pin(key)->at_rest), PinLevel::High) << key.name() << " is pulled up";
  for (PinId led : board_pins_with(PinRole::Led))
    EXPECT_EQ(level_at_rest(board_pin(led)->at_rest), PinLevel::Floating) << led.name() << " floats until driven";
}

}  // namespace
}  // namespace vboard
