// The board's keys: the presses a set of holds makes.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "image/elf_image.h"
#include "parts/keys.h"

namespace vboard {
namespace {

// Holds given as pin, start and length go through key_presses, which merges them into presses with
// a start and an end; presses_of then keeps the presses of one pin. The last test takes a whole
// Board instead: options.holds are set before the run, hold_key adds a hold at the current
// simulated time, and pin_level shows the outcome, Low for a key held down and High for a released
// one. Simulated time moves only through run_until, so the checks there run in rising order of
// time.
constexpr PinId kPa0{0, 0}, kPa1{0, 1};

struct Span {
  SimTime start, end;
  bool operator==(const Span&) const = default;
};

// Keeps the order key_presses returns, so the comparisons below also check that presses come out
// sorted by start.
std::vector<Span> presses_of(PinId key, const std::vector<KeyHold>& holds) {
  std::vector<Span> out;
  for (const KeyPress& p : key_presses(holds))
    if (p.pin == key) out.push_back({p.start, p.end});
  return out;
}

TEST(KeyPresses, HoldsThatOverlapOrTouchAreOnePress) {
  const SimTime s = seconds(1), ms = milliseconds(1);
  struct Case {
    const char* name;
    std::vector<KeyHold> holds;
    std::vector<Span> presses;
  };
  // An end that equals the next start merges: 100 ms from s and 100 ms from s + 100 ms give s to s
  // + 200 ms. One time unit later, two presses remain.
  const Case cases[] = {
      {"one hold", {{kPa0, s, 50 * ms}}, {{s, s + 50 * ms}}},
      {"overlapping: released at the end of the later", {{kPa0, s, 500 * ms}, {kPa0, s + 200 * ms, 800 * ms}},
       {{s, 2 * s}}},
      {"one inside the other", {{kPa0, s, 500 * ms}, {kPa0, s + 100 * ms, 100 * ms}}, {{s, s + 500 * ms}}},
      {"touching", {{kPa0, s, 100 * ms}, {kPa0, s + 100 * ms, 100 * ms}}, {{s, s + 200 * ms}}},
      {"a gap of one quantum is a release", {{kPa0, s, 100 * ms}, {kPa0, s + 100 * ms + 1, 100 * ms}},
       {{s, s + 100 * ms}, {s + 100 * ms + 1, s + 200 * ms + 1}}},
      {"in any order", {{kPa0, 3 * s, ms}, {kPa0, s, ms}, {kPa0, 2 * s, ms}},
       {{s, s + ms}, {2 * s, 2 * s + ms}, {3 * s, 3 * s + ms}}},
      {"shorter than a microsecond", {{kPa0, s, nanoseconds(300)}}, {{s, s + nanoseconds(300)}}},
      {"another key is apart", {{kPa0, s, 100 * ms}, {kPa1, s + 50 * ms, 100 * ms}}, {{s, s + 100 * ms}}},
  };
  for (const Case& c : cases) EXPECT_EQ(presses_of(kPa0, c.holds), c.presses) << c.name;
}

// A bouncing press written as holds: contacts closing 0.2 ms, open 0.1 ms,
// closed 0.1 ms, open 0.1 ms, then held.
TEST(KeyPresses, BounceIsSeveralPressesAndManyHoldsAllCount) {
  const SimTime t = seconds(1), us = microseconds(1);
  const std::vector<KeyHold> bounce = {
      {kPa0, t, 200 * us}, {kPa0, t + 300 * us, 100 * us}, {kPa0, t + 500 * us, milliseconds(300)}};
  EXPECT_EQ(presses_of(kPa0, bounce),
            (std::vector<Span>{{t, t + 200 * us}, {t + 300 * us, t + 400 * us}, {t + 500 * us, t + 500 * us + milliseconds(300)}}));

  std::vector<KeyHold> many;
  // Hold i starts at 10 * (i + 1) ms and lasts 5 ms, so the 5 ms gaps keep all 250 apart.
  for (unsigned i = 0; i < 250; ++i) many.push_back({kPa1, milliseconds(10) * (i + 1), milliseconds(5)});
  EXPECT_EQ(key_presses(many).size(), 250u);
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

// A hold from now (a debugger's) on top of the holds of the command line:
// the key comes up only when neither covers it any more.
TEST(KeyHoldFromNow, ReleasedWhenNoHoldCoversTheKey) {
  BoardOptions options;
  options.holds = {{kPa0, milliseconds(10), milliseconds(20)}};  // 10..30 ms
  Board board(options);
  board.load(ElfImage::from_segments({}, 0x08000000));
  const auto level_at = [&](SimTime t) {
    board.run_until(t);
    return board.pin_level(kPa0);
  };
  board.run_until(milliseconds(5));
  // The length counts from the current time, so this hold encloses the scripted one.
  board.hold_key(kPa0, milliseconds(40));  // 5..45 ms
  EXPECT_EQ(level_at(milliseconds(6)), PinLevel::Low);
  EXPECT_EQ(level_at(milliseconds(35)), PinLevel::Low) << "the scripted release does not end the longer hold";
  EXPECT_EQ(level_at(milliseconds(46)), PinLevel::High);
  board.hold_key(kPa1, milliseconds(1));
  // Time has not moved since hold_key, so the press must take effect at once.
  EXPECT_EQ(board.pin_level(kPa1), PinLevel::Low);
  EXPECT_EQ(level_at(milliseconds(48)), PinLevel::High);
  EXPECT_THROW(board.hold_key(PinId{1, 8}, milliseconds(1)), std::invalid_argument);
}

}  // namespace
}  // namespace vboard
