// What the key programs make of a bouncing key: press_tally's ETR filter
// (8 samples at 562.5 kHz, 14.2 us) passes every rebound that outlasts it and
// counts it as a press, and swallows a burst made of shorter ones;
// one_shot_delay starts its 3 s countdown at the first edge and absorbs the
// rest of the burst.
#include <gtest/gtest.h>

#include "bounce/key_bounce.h"
#include "parts/hd44780_module.h"
#include "parts/keys.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

const std::vector<KeyHold> kTwoPresses = {{pin("PA0"), seconds(1), milliseconds(300)},
                                          {pin("PA0"), seconds(2), milliseconds(300)}};

// The falling edges the contact makes: one per closing of the merged holds.
unsigned closings(const std::vector<KeyHold>& holds) { return static_cast<unsigned>(key_presses(holds).size()); }

unsigned tally_shown(ProgramRun& run) {
  const std::string row = run.board().display()->screen().rows[1];
  return static_cast<unsigned>(std::stoul(row.substr(12, 3)));
}

TEST(BounceOnBoard, PressTallyCountsEveryReboundLongerThanItsFilter) {
  const BounceSettings bounce{milliseconds(5), 3};
  BoardOptions options;
  options.holds = bounced_holds(kTwoPresses, bounce);
  const unsigned edges = closings(options.holds);
  ASSERT_GT(edges, 2u * 7u) << "each press and each release rebounds at least three times";
  ASSERT_LE(edges, 50u) << "the count stays on the rising side of the triangle";
  ProgramRun run("press_tally", options);
  run.run_until(seconds(3));
  EXPECT_EQ(tally_shown(run), edges);
}

TEST(BounceOnBoard, PressTallyFiltersABurstOfReboundsShorterThanItsFilter) {
  BoardOptions options;
  options.holds = bounced_holds(kTwoPresses, {microseconds(20), 3});
  ASSERT_GT(closings(options.holds), 2u * 7u);
  ProgramRun run("press_tally", options);
  run.run_until(seconds(3));
  EXPECT_EQ(tally_shown(run), 2u);
}

TEST(BounceOnBoard, OneShotDelayAbsorbsTheReboundsOfEachPress) {
  BoardOptions options;
  options.holds = bounced_holds({{pin("PA0"), seconds(1), milliseconds(300)},
                                 {pin("PA0"), seconds(5), milliseconds(300)}},
                                {milliseconds(5), 3});
  ProgramRun run("one_shot_delay", options);
  run.run_until(seconds(10));
  const auto pb8 = run.changes("PB8");
  ASSERT_GE(pb8.size(), 2u);
  const auto toggles = run.change_times("PB8", pb8[1].time);
  ASSERT_EQ(toggles.size(), 2u) << "one countdown per press";
  EXPECT_NEAR(to_seconds(toggles[0]), 4.0, 20e-6);
  EXPECT_NEAR(to_seconds(toggles[1]), 8.0, 20e-6);
}

}  // namespace
}  // namespace vboard::testing
