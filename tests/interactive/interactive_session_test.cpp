// The interactive view's session on the board: a stroke presses its key for
// 150 ms, strokes while it is down keep it down, with --bounce each press and
// release is a burst; the reset line restarts the program; the LEDs'
// brightness between two looks.
#include <gtest/gtest.h>

#include "interactive_session.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

// PA0's changes after `from`.
std::vector<std::pair<SimTime, PinLevel>> key_changes(const ProgramRun& run, SimTime from) {
  std::vector<std::pair<SimTime, PinLevel>> out;
  for (const PinChange& c : run.changes("PA0"))
    if (c.time > from) out.push_back({c.time, c.level});
  return out;
}

TEST(InteractiveSession, AStrokePressesFor150msAndRepeatsKeepTheKeyDown) {
  ProgramRun run("tick_blink");
  InteractiveSession session(run.board(), {});
  run.run_until(seconds(1));
  session.stroke(0);
  EXPECT_TRUE(session.key_down(0));
  run.run_until(seconds(2));
  EXPECT_FALSE(session.key_down(0));
  // Strokes 100 ms apart, as a held key repeats: one press to 150 ms after the last.
  for (int i = 0; i < 5; ++i) {
    session.stroke(0);
    run.run_until(run.board().now() + milliseconds(100));
  }
  run.run_until(seconds(4));
  const std::vector<std::pair<SimTime, PinLevel>> expected = {
      {seconds(1), PinLevel::Low},
      {seconds(1) + milliseconds(150), PinLevel::High},
      {seconds(2), PinLevel::Low},
      {seconds(2) + milliseconds(400) + milliseconds(150), PinLevel::High},
  };
  EXPECT_EQ(key_changes(run, 0), expected);
}

// A press (the page's mouse or finger) holds the key until its release, past
// a stroke's 150 ms; a press during a stroke cancels the stroke's release.
TEST(InteractiveSession, APressHoldsTheKeyUntilItsRelease) {
  ProgramRun run("tick_blink");
  InteractiveSession session(run.board(), {});
  run.run_until(seconds(1));
  session.press(0);
  run.run_until(seconds(2));
  EXPECT_TRUE(session.key_down(0));
  session.release(0);
  EXPECT_FALSE(session.key_down(0));
  run.run_until(seconds(3));
  session.stroke(0);
  run.run_until(seconds(3) + milliseconds(100));
  session.press(0);
  run.run_until(seconds(4));
  EXPECT_TRUE(session.key_down(0)) << "the stroke's release no longer comes";
  session.release(0);
  session.release(0);  // a second release changes nothing
  run.run_until(seconds(5));
  const std::vector<std::pair<SimTime, PinLevel>> expected = {
      {seconds(1), PinLevel::Low},
      {seconds(2), PinLevel::High},
      {seconds(3), PinLevel::Low},
      {seconds(4), PinLevel::High},
  };
  EXPECT_EQ(key_changes(run, 0), expected);
}

TEST(InteractiveSession, WithBounceAStrokeIsTwoBursts) {
  const BounceSettings bounce{milliseconds(5), 4};
  ProgramRun run("tick_blink");
  InteractiveSession session(run.board(), bounce);
  run.run_until(seconds(1));
  session.stroke(1);
  run.run_until(seconds(2));
  const BouncePattern on = bounce_pattern(bounce, pin("PA1"), 0);
  const BouncePattern off = bounce_pattern(bounce, pin("PA1"), 1);
  std::vector<SimTime> expected;
  for (SimDuration d : on) expected.push_back(seconds(1) + d);
  for (SimDuration d : off) expected.push_back(seconds(1) + InteractiveSession::kStroke + d);
  EXPECT_EQ(run.change_times("PA1", milliseconds(500)), expected);
  const auto pa1 = run.changes("PA1");
  EXPECT_EQ(pa1.back().level, PinLevel::High) << "released at the end";
}

TEST(InteractiveSession, BrightnessIsTheShareOfTimeLitAndResetRestarts) {
  ProgramRun run("dimmer_fixed");  // PB8 high 3999 and PB9 40000 of 50000 counts, PB10 high
  InteractiveSession session(run.board(), {});
  run.run_until(milliseconds(100));
  session.take_brightness();
  run.run_until(milliseconds(200));
  const std::vector<double> b = session.take_brightness();
  ASSERT_EQ(b.size(), 8u);
  EXPECT_NEAR(b[0], 3999.0 / 50000, 0.001);
  EXPECT_NEAR(b[1], 40000.0 / 50000, 0.001);
  EXPECT_EQ(b[2], 1.0) << "PB10 set high";
  EXPECT_EQ(b[3], 0.0);
  EXPECT_EQ(b[7], 0.0);

  session.reset();
  run.run_until(run.board().now() + microseconds(10));
  session.take_brightness();
  run.run_until(run.board().now() + microseconds(500));
  EXPECT_EQ(session.take_brightness()[0], -1.0) << "not driven while the program starts again";
  EXPECT_EQ(run.board().pin_level(pin("PB8")), PinLevel::Floating);
  run.run_until(run.board().now() + milliseconds(100));
  run.run_until(run.board().now() + milliseconds(100));
  session.take_brightness();
  run.run_until(run.board().now() + milliseconds(100));
  EXPECT_NEAR(session.take_brightness()[0], 3999.0 / 50000, 0.001) << "the program runs again";
}

}  // namespace
}  // namespace vboard::testing
