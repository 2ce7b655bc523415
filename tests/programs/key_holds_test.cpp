// Keys on the board from --hold style holds, seen on the key's pin: merged
// holds, presses shorter than a microsecond, and no zero-width glitch.
#include <gtest/gtest.h>

#include "program_run.h"

namespace vboard::testing {
namespace {

TEST(KeyHolds, KeyPinFollowsTheMergedHoldsToTheNanosecond) {
  BoardOptions options;
  const auto hold = [&](SimTime at, SimDuration length) { options.holds.push_back({pin("PA0"), at, length}); };
  hold(seconds(1), milliseconds(500));  // overlapping with the next: one press to 2 s
  hold(milliseconds(1200), milliseconds(800));
  hold(seconds(3), milliseconds(100));  // touching the next: one press to 3.2 s
  hold(milliseconds(3100), milliseconds(100));
  hold(seconds(4), nanoseconds(500));
  ProgramRun run("tick_blink", options);
  run.run_until(seconds(5));
  const std::vector<PinChange> c = run.changes("PA0");
  const std::vector<std::pair<SimTime, PinLevel>> expected = {
      {0, PinLevel::High},
      {seconds(1), PinLevel::Low},
      {seconds(2), PinLevel::High},
      {seconds(3), PinLevel::Low},
      {milliseconds(3200), PinLevel::High},
      {seconds(4), PinLevel::Low},
      {seconds(4) + nanoseconds(500), PinLevel::High},
  };
  ASSERT_EQ(c.size(), expected.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].time, expected[i].first) << "change " << i;
    EXPECT_EQ(c[i].level, expected[i].second) << "change " << i;
  }
}

}  // namespace
}  // namespace vboard::testing
