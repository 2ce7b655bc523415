// dimmer_fixed and dimmer_adjust: TIM4 PWM on PB8 and PB9, measured edge by
// edge from the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr SimDuration kPwmPeriod = 50000 * kTimerClock;  // 694.4 us

struct Pulse {
  SimTime rise;
  SimDuration high;
};

// High pulses of `p` between `from` and `to`, each complete.
std::vector<Pulse> pulses(const ProgramRun& run, const char* p, SimTime from, SimTime to) {
  std::vector<Pulse> out;
  const auto c = run.changes(p);
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (c[i].level == PinLevel::High && c[i + 1].level == PinLevel::Low && c[i].time >= from && c[i + 1].time <= to)
      out.push_back({c[i].time, c[i + 1].time - c[i].time});
  }
  return out;
}

std::uint64_t counts(SimDuration d) { return d / kTimerClock; }

TEST(DimmerFixed, TwoDutyCyclesFromOneCounter) {
  ProgramRun run("dimmer_fixed");
  run.run_until(milliseconds(20));
  // The first cycle is partial: channel 3 rises as soon as its output is
  // enabled, just before the counter starts, and channel 4 a few counts later.
  const SimTime start = run.counter_start("TIM4");
  const auto pb8 = pulses(run, "PB8", start + kPwmPeriod, run.board().now());
  const auto pb9 = pulses(run, "PB9", start + kPwmPeriod, run.board().now());
  // The run may end inside PB9's last, longer pulse.
  ASSERT_GE(pb8.size(), 25u);
  ASSERT_GE(pb9.size() + 1, pb8.size());
  for (std::size_t k = 0; k < pb9.size(); ++k) {
    EXPECT_EQ(pb8[k].high, 3999 * kTimerClock) << k;
    EXPECT_EQ(pb9[k].high, 40000 * kTimerClock) << k;
    EXPECT_EQ(pb8[k].rise, pb9[k].rise) << "both rise together at the update";
    if (k > 0) EXPECT_EQ(pb8[k].rise - pb8[k - 1].rise, kPwmPeriod);
  }
  // Rising edges sit on the counter's wraps.
  EXPECT_EQ((pb8[0].rise - start) % kPwmPeriod, 0u);
  const auto pb10 = run.changes("PB10");
  ASSERT_EQ(pb10.size(), 3u);  // reset, low from the pin set-up, high after set-up
  EXPECT_EQ(pb10[2].level, PinLevel::High);
  EXPECT_GT(pb10[2].time, start);
  expect_low_throughout(run, {"PB11", "PB12", "PB13", "PB14", "PB15"});
}

// High time of PB8 in every complete cycle, by cycle start.
std::map<SimTime, std::uint64_t> pb8_levels(const ProgramRun& run, SimTime from, SimTime to) {
  std::map<SimTime, std::uint64_t> out;
  for (const Pulse& p : pulses(run, "PB8", from, to)) out[p.rise] = counts(p.high);
  return out;
}

TEST(DimmerAdjust, Pb8StaysLowAndPb9RunsAtHalfDutyAfterReset) {
  ProgramRun run("dimmer_adjust");
  run.run_until(milliseconds(50));
  const SimTime start = run.counter_start("TIM4");
  EXPECT_TRUE(run.change_times("PB8", start).empty());
  EXPECT_EQ(run.board().pin_level(pin("PB8")), PinLevel::Low);
  const auto pb9 = pulses(run, "PB9", start + kPwmPeriod, run.board().now());
  ASSERT_GE(pb9.size(), 60u);
  for (const Pulse& p : pb9) EXPECT_EQ(counts(p.high), 24999u);
}

TEST(DimmerAdjust, RaiseStepsBy250UpTo49750AndNeverFullyOn) {
  BoardOptions options;
  options.holds.push_back({pin("PA0"), milliseconds(50), seconds(22)});
  ProgramRun run("dimmer_adjust", options);
  run.run_until(seconds(23));
  const SimTime start = run.counter_start("TIM4");
  const auto levels = pb8_levels(run, start, run.board().now());
  ASSERT_FALSE(levels.empty());
  std::uint64_t previous = 0, top = 0;
  std::size_t distinct = 0;
  for (const auto& [rise, level] : levels) {
    EXPECT_EQ((rise - start) % kPwmPeriod, 0u) << "a cycle starts off the wrap: cut short";
    EXPECT_EQ(level % 250, 0u);
    EXPECT_GE(level, previous);
    EXPECT_LE(level - previous, 250u) << "more than one step at once";
    if (level != previous) ++distinct;
    previous = level;
    top = std::max(top, level);
  }
  EXPECT_EQ(top, 49750u);
  EXPECT_EQ(distinct, 199u) << "every level from 250 to 49750";
  EXPECT_NE(run.board().pin_level(pin("PB9")), PinLevel::Floating);
  // At the top PB8 still falls every cycle.
  const auto last = pulses(run, "PB8", seconds(22), seconds(23));
  ASSERT_GE(last.size(), 1000u);
  for (const Pulse& p : last) EXPECT_EQ(counts(p.high), 49750u);
}

TEST(DimmerAdjust, LowerAtZeroChangesNothing) {
  BoardOptions options;
  options.holds.push_back({pin("PA1"), milliseconds(50), seconds(1)});
  ProgramRun run("dimmer_adjust", options);
  run.run_until(milliseconds(1200));
  EXPECT_TRUE(run.change_times("PB8", run.counter_start("TIM4")).empty());
}

TEST(DimmerAdjust, BothKeysKeepTheLevelExceptAtTheTop) {
  BoardOptions options;
  options.holds.push_back({pin("PA0"), milliseconds(50), milliseconds(1000)});  // about ten steps up
  options.holds.push_back({pin("PA0"), milliseconds(1500), milliseconds(1000)});
  options.holds.push_back({pin("PA1"), milliseconds(1500), milliseconds(1000)});
  ProgramRun run("dimmer_adjust", options);
  run.run_until(milliseconds(3000));
  const auto before = pb8_levels(run, milliseconds(1100), milliseconds(1500));
  const auto during = pb8_levels(run, milliseconds(1600), milliseconds(2500));
  ASSERT_FALSE(before.empty());
  const std::uint64_t level = before.rbegin()->second;
  EXPECT_GE(level, 2250u);
  // Raise then lower in each pass: the level stays, but a wrap between the two
  // writes lets one single cycle carry the raised value.
  std::size_t raised = 0;
  for (const auto& [rise, l] : during) {
    EXPECT_TRUE(l == level || l == level + 250) << format_seconds(rise) << ": " << l;
    if (l != level) ++raised;
  }
  EXPECT_LE(raised, 10u);
  EXPECT_EQ(pb8_levels(run, milliseconds(2600), milliseconds(3000)).rbegin()->second, level);
}

TEST(DimmerAdjust, BothKeysAtTheTopFallOnceTo49500) {
  BoardOptions options;
  options.holds.push_back({pin("PA0"), milliseconds(50), seconds(23)});
  options.holds.push_back({pin("PA1"), seconds(21), seconds(2)});
  ProgramRun run("dimmer_adjust", options);
  run.run_until(seconds(23));
  const auto top = pb8_levels(run, seconds(20) + milliseconds(500), seconds(21));
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top.rbegin()->second, 49750u);
  const auto after = pb8_levels(run, seconds(21) + milliseconds(200), seconds(23));
  ASSERT_FALSE(after.empty());
  std::size_t at_49500 = 0;
  for (const auto& [rise, l] : after) {
    EXPECT_TRUE(l == 49500 || l == 49750) << format_seconds(rise) << ": " << l;
    if (l == 49500) ++at_49500;
  }
  EXPECT_GT(at_49500, after.size() / 2);
}

// Without an observer the timer defers its pins: PB8/PB9 are brought up to date
// only when asked for: around the edges of a watched run an unwatched board
// shows the same levels, through the key presses that change the duty, and
// executes the same instructions.
TEST(DimmerAdjust, UnwatchedBoardShowsTheSameLevelsAroundTheEdges) {
  BoardOptions options;
  options.holds.push_back({pin("PA0"), milliseconds(20), milliseconds(450)});
  options.holds.push_back({pin("PA1"), milliseconds(600), milliseconds(200)});
  ProgramRun watched("dimmer_adjust", options);
  const SimTime end = milliseconds(900);
  watched.run_until(end);
  Board unwatched(options);
  unwatched.load(watched.image());
  struct Edge {
    SimTime time;
    PinId pin;
    PinLevel before, after;
  };
  std::vector<Edge> edges;
  for (const char* p : {"PB8", "PB9"}) {
    const auto changes = watched.changes(p);
    ASSERT_GT(changes.size(), 2000u) << p;
    for (std::size_t i = 1; i < changes.size(); ++i)
      edges.push_back({changes[i].time, changes[i].pin, changes[i - 1].level, changes[i].level});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.time < b.time; });
  // A timer edge shows at its instant; one the program makes, once the
  // instruction that starts there has run: so the levels are compared just
  // before and just after an edge. Every fifth edge: in between, whole
  // periods pass unwatched.
  for (std::size_t i = 0; i < edges.size(); i += 5) {
    const Edge& e = edges[i];
    if (e.time - 1 > unwatched.now()) unwatched.run_until(e.time - 1);
    if (e.time - 1 == unwatched.now())
      ASSERT_EQ(unwatched.pin_level(e.pin), e.before) << e.pin.name() << " before " << e.time;
    unwatched.run_until(e.time + 1);
    ASSERT_EQ(unwatched.pin_level(e.pin), e.after) << e.pin.name() << " after " << e.time;
  }
  unwatched.run_until(end);
  EXPECT_EQ(unwatched.instructions(), watched.board().instructions());
}

TEST(FastForward, SameTraceWithAndWithoutIt) {
  // Key loop, 1 ms ticks, delays and PWM edges: many interrupts and idle waits.
  auto trace_of = [](bool fast_forward) {
    BoardOptions options;
    options.fast_forward = fast_forward;
    options.holds.push_back({pin("PA0"), milliseconds(20), milliseconds(300)});
    ProgramRun run("dimmer_adjust", options);
    run.run_until(milliseconds(400));
    std::vector<std::tuple<SimTime, std::string, PinLevel>> out;
    for (const char* p : {"PB8", "PB9", "PB10", "PA0"})
      for (const PinChange& c : run.changes(p)) out.emplace_back(c.time, c.pin.name(), c.level);
    return std::make_pair(out, run.board().instructions());
  };
  const auto fast = trace_of(true);
  const auto slow = trace_of(false);
  EXPECT_GT(fast.first.size(), 1000u);
  EXPECT_EQ(fast.first, slow.first);
  EXPECT_EQ(fast.second, slow.second) << "skipped iterations count as executed";
}

}  // namespace
}  // namespace vboard::testing
