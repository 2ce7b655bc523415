// The burst of a bouncing contact: its shape and length, the same burst for
// the same seed, and bouncing holds as the key's pin sees them.
#include <gtest/gtest.h>

#include <set>

#include "bounce/key_bounce.h"
#include "parts/keys.h"

namespace vboard {
namespace {

constexpr PinId kPA0{0, 0};
constexpr PinId kPA1{0, 1};

// For each duration the loop collects the burst sizes of 50 seeds. Offsets count from the moment
// of the press or release, and the transition at an even index goes to the new state, which is why
// an odd count ends there.
TEST(BouncePattern, SeveralTransitionsEachShorterThanTheOneBeforeEndingAtTheDuration) {
  for (const SimDuration duration : {milliseconds(5), microseconds(200), milliseconds(20)}) {
    std::set<std::size_t> sizes;
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
      const BouncePattern p = bounce_pattern({duration, seed}, kPA0, seed % 7);
      ASSERT_EQ(p.size() % 2, 1u) << "ends in the new state";
      ASSERT_GE(p.size(), 7u);
      ASSERT_LE(p.size(), 13u);
      sizes.insert(p.size());
      EXPECT_EQ(p.front(), 0u);
      EXPECT_EQ(p.back(), duration);
      // The spans between transitions must shrink strictly, so the check starts at index 2, the
      // first with two spans behind it.
      for (std::size_t i = 2; i < p.size(); ++i)
        EXPECT_LT(p[i] - p[i - 1], p[i - 1] - p[i - 2]) << "span " << i << " of seed " << seed;
    }
    // Only the odd sizes 7, 9, 11 and 13 pass the assertions above, so three of these four must
    // turn up.
    EXPECT_GE(sizes.size(), 3u) << "the number of transitions varies";
  }
}

// Each inequality changes one input alone: the index from 3 to 4, the key from PA0 to PA1, the
// seed from 42 to 43.
TEST(BouncePattern, SameSeedKeyAndIndexSameBurstOtherwiseAnother) {
  const BounceSettings a{milliseconds(5), 42};
  EXPECT_EQ(bounce_pattern(a, kPA0, 3), bounce_pattern(a, kPA0, 3));
  EXPECT_NE(bounce_pattern(a, kPA0, 3), bounce_pattern(a, kPA0, 4));
  EXPECT_NE(bounce_pattern(a, kPA0, 3), bounce_pattern(a, kPA1, 3));
  EXPECT_NE(bounce_pattern(a, kPA0, 3), bounce_pattern({milliseconds(5), 43}, kPA0, 3));
}

TEST(BouncePattern, TooShortToBounceIsOneCleanTransition) {
  EXPECT_EQ(bounce_pattern({0, 1}, kPA0, 0), BouncePattern{0});
  EXPECT_EQ(bounce_pattern({5, 1}, kPA0, 0), BouncePattern{0});  // five quanta
}

// The index is counted per key: the call for PA1 in between must not advance PA0, whose second
// burst has index 1.
TEST(KeyBouncer, HandsOutEachKeysBurstsInTurn) {
  const BounceSettings s{milliseconds(5), 9};
  KeyBouncer bouncer(s);
  EXPECT_EQ(bouncer.next(kPA0), bounce_pattern(s, kPA0, 0));
  EXPECT_EQ(bouncer.next(kPA1), bounce_pattern(s, kPA1, 0));
  EXPECT_EQ(bouncer.next(kPA0), bounce_pattern(s, kPA0, 1));
}

// The contact's changes as the merged presses of bounced holds give them.
std::vector<std::pair<SimTime, bool>> contact(const std::vector<KeyHold>& holds) {
  std::vector<std::pair<SimTime, bool>> out;
  for (const KeyPress& p : key_presses(holds)) {
    out.push_back({p.start, true});
    out.push_back({p.end, false});
  }
  return out;
}

// A press and its release draw consecutive bursts of the same key, here indices 0 and 1. In the
// press burst even offsets close the contact and odd ones open it; in the release burst it is the
// other way round.
TEST(BouncedHolds, PressAndReleaseEachBecomeTheirBurst) {
  const BounceSettings s{milliseconds(5), 7};
  const std::vector<KeyHold> holds = {{kPA0, seconds(1), milliseconds(300)}};
  const BouncePattern on = bounce_pattern(s, kPA0, 0);
  const BouncePattern off = bounce_pattern(s, kPA0, 1);
  std::vector<std::pair<SimTime, bool>> expected;
  for (std::size_t i = 0; i < on.size(); ++i) expected.push_back({seconds(1) + on[i], i % 2 == 0});
  const SimTime release = seconds(1) + milliseconds(300);
  for (std::size_t i = 0; i < off.size(); ++i) expected.push_back({release + off[i], i % 2 == 1});
  EXPECT_EQ(contact(bounced_holds(holds, s)), expected);
}

// The hold lasts 1 ms but its burst 5 ms, so the release cuts the burst off. The last change is
// then the end of the release's own burst, 6 ms after the press.
TEST(BouncedHolds, APressShorterThanItsBurstEndsAtTheReleaseWhoseBurstFollows) {
  const BounceSettings s{milliseconds(5), 7};
  const SimTime at = seconds(1);
  const std::vector<KeyHold> holds = {{kPA0, at, milliseconds(1)}};
  const auto c = contact(bounced_holds(holds, s));
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), (std::pair<SimTime, bool>{at, true}));
  EXPECT_EQ(c.back(), (std::pair<SimTime, bool>{at + milliseconds(1) + milliseconds(5), false}));
  const SimTime release = at + milliseconds(1);
  // Offset 0 of the release burst opens the contact and offset 1 is its first closing again, so a
  // change strictly between them could only be left over from the press.
  const SimTime first_rebound = release + bounce_pattern(s, kPA0, 1)[1];
  for (const auto& [t, closed] : c) {
    EXPECT_GE(t, at);
    EXPECT_LE(t, release + milliseconds(5));
    EXPECT_FALSE(t > release && t < first_rebound) << "the press burst goes no further than the release";
  }
}

TEST(BouncedHolds, WithoutBounceTheHoldsStayAsTheyAre) {
  const std::vector<KeyHold> holds = {{kPA0, seconds(1), milliseconds(300)}, {kPA1, seconds(2), seconds(1)}};
  // With a duration of zero a burst is the single offset 0, which moves neither end of a hold.
  const auto out = bounced_holds(holds, {0, 1});
  ASSERT_EQ(out.size(), holds.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].start, holds[i].start);
    EXPECT_EQ(out[i].length, holds[i].length);
  }
}

}  // namespace
}  // namespace vboard
