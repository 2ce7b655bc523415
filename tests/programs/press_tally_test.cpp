// press_tally: TIM2 counts the filtered falling edges of PA0 centre-aligned
// 0..50..0 with no software on the input path; main shows the count in
// columns 12-14 of the display's row 1 every 250 ms. Checked from the text
// the display shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "parts/hd44780_module.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr const char* kHeading = "Liczba wcisniec:";

// The ETR filter samples at 72 MHz / 4 / 32 and needs 8 equal samples in a
// row: a pulse covering fewer than 8 sample instants never counts, one
// longer than 8 sample periods always does.
constexpr SimDuration kSample = kQuantaPerSecond / 562'500;

struct Press {
  SimTime at;
  SimDuration length;
};

// Row 1 as the program writes it for `count`: blank but for "%3lu" in 12-14.
std::string row_showing(unsigned count) {
  char cell[8];
  std::snprintf(cell, sizeof cell, "%3u", count);
  return std::string(12, ' ') + cell + " ";
}

// After n presses the centre-aligned counter stands on the triangle 0..50..0.
unsigned triangle(unsigned n) { return n % 100 <= 50 ? n % 100 : 100 - n % 100; }

BoardOptions with_presses(const std::vector<Press>& presses) {
  BoardOptions options;
  for (const Press& p : presses) options.holds.push_back({pin("PA0"), p.at, p.length});
  return options;
}

// press_tally with the board's display module, recording every screen.
class TallyRun {
 public:
  explicit TallyRun(const std::vector<Press>& presses = {})
      : run_("press_tally", with_presses(presses)),
        lcd_(*run_.board().display()) {
    lcd_.add_screen_observer([this](const Hd44780Screen& s, SimTime t) { screens_.push_back({t, s}); });
    lcd_.add_write_observer([this](const Hd44780Write& w) { writes_.push_back(w); });
  }
  TallyRun(const TallyRun&) = delete;

  void run_until(SimTime t) { run_.run_until(t); }
  ProgramRun& program() { return run_; }

  // The screen shown at `t`.
  Hd44780Screen at(SimTime t) const {
    Hd44780Screen shown;
    for (const auto& [when, s] : screens_)
      if (when <= t) shown = s;
    return shown;
  }
  // Each different row 1 shown in (from, to], in order.
  std::vector<std::string> rows_between(SimTime from, SimTime to) const {
    std::vector<std::string> out{at(from).rows[1]};
    for (const auto& [when, s] : screens_)
      if (when > from && when <= to && out.back() != s.rows[1]) out.push_back(s.rows[1]);
    return out;
  }
  // Times the program placed the cursor at column 12 of row 1: one per pass.
  std::vector<SimTime> refreshes() const {
    std::vector<SimTime> out;
    for (const Hd44780Write& w : writes_)
      if (!w.rs && w.byte == (0x80 | 0x4C)) out.push_back(w.time);
    return out;
  }

 private:
  ProgramRun run_;
  Hd44780Module& lcd_;
  std::vector<std::pair<SimTime, Hd44780Screen>> screens_;
  std::vector<Hd44780Write> writes_;
};

TEST(PressTally, StartsWithTheHeadingAndZeroInColumnFourteen) {
  TallyRun t;
  t.run_until(milliseconds(400));
  const Hd44780Screen s = t.at(milliseconds(400));
  EXPECT_EQ(s.rows[0], kHeading);
  EXPECT_EQ(s.rows[1], row_showing(0)) << "columns 12 and 13 blank, the 0 in 14";
  const auto passes = t.refreshes();
  ASSERT_GE(passes.size(), 2u);
  for (std::size_t k = 1; k < passes.size(); ++k) {
    EXPECT_GT(passes[k] - passes[k - 1], milliseconds(250)) << "pass " << k;
    EXPECT_LT(passes[k] - passes[k - 1], milliseconds(253)) << "pass " << k;
  }
}

TEST(PressTally, CountClimbsToFiftyThenFallsBackToZeroAndClimbsAgain) {
  // Presses 20 ms apart, with a pause of 600 ms (two refreshes) after each
  // checkpoint, at which the display must show the triangle of the count.
  const unsigned kCheckpoints[] = {1, 9, 10, 49, 50, 51, 52, 99, 100, 101, 150, 151, 200};
  std::vector<Press> presses;
  std::vector<std::pair<SimTime, unsigned>> checks;  // time to read, presses before it
  SimTime t = milliseconds(400);
  unsigned n = 0;
  for (unsigned target : kCheckpoints) {
    for (; n < target; ++n, t += milliseconds(20)) presses.push_back({t, milliseconds(8)});
    t += milliseconds(600);
    checks.push_back({t - milliseconds(10), n});
  }
  TallyRun run(presses);
  run.run_until(t);
  for (const auto& [when, count] : checks) {
    EXPECT_EQ(run.at(when).rows[1], row_showing(triangle(count))) << "after " << count << " presses";
    EXPECT_EQ(run.at(when).rows[0], kHeading);
  }
}

TEST(PressTally, SeveralPressesWithinOnePassAllCountAndShowAtOnce) {
  // Where the passes fall, from a run without presses: the program is the same.
  TallyRun probe;
  probe.run_until(seconds(2));
  const auto passes = probe.refreshes();
  ASSERT_GE(passes.size(), 6u);
  const SimTime after = passes[4] + milliseconds(5);
  std::vector<Press> presses;
  for (int k = 0; k < 7; ++k) presses.push_back({after + k * milliseconds(20), milliseconds(8)});

  TallyRun run(presses);
  run.run_until(seconds(2));
  const auto own = run.refreshes();
  ASSERT_GE(own.size(), 6u);
  EXPECT_LT(own[4], presses.front().at);
  EXPECT_GT(own[5], presses.back().at + presses.back().length) << "all presses fall between two passes";
  EXPECT_EQ(run.rows_between(after, seconds(2)), (std::vector<std::string>{row_showing(0), row_showing(7)}))
      << "straight from 0 to 7";
}

TEST(PressTally, LongHoldCountsOnceAndItsReleaseNothing) {
  TallyRun run({{milliseconds(500), seconds(2)}});
  run.run_until(seconds(4));
  EXPECT_EQ(run.rows_between(milliseconds(400), seconds(4)), (std::vector<std::string>{row_showing(0), row_showing(1)}));
  EXPECT_EQ(run.at(seconds(4)).rows[1], row_showing(1));
}

struct PulseCase {
  const char* what;
  SimDuration low;  // length of each low pulse
  unsigned counted;
};

void PrintTo(const PulseCase& c, std::ostream* os) { *os << c.what; }

class PressTallyFilter : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PressTallyFilter, TenPulsesOfALength) {
  // Pulses 1 ms apart, so each release is long accepted before the next press.
  std::vector<Press> presses;
  for (int k = 0; k < 10; ++k) presses.push_back({milliseconds(400) + k * milliseconds(1), GetParam().low});
  TallyRun run(presses);
  run.run_until(milliseconds(1000));
  EXPECT_EQ(run.at(milliseconds(1000)).rows[1], row_showing(GetParam().counted));
}

INSTANTIATE_TEST_SUITE_P(
    Pulses, PressTallyFilter,
    ::testing::Values(PulseCase{"SpanningFewerThanEightSamplesNeverCount", 7 * kSample - nanoseconds(100), 0},
                      PulseCase{"HalfAMicrosecondNeverCounts", nanoseconds(500), 0},
                      PulseCase{"LongerThanEightSamplesAlwaysCount", 8 * kSample + nanoseconds(100), 10},
                      PulseCase{"TwentyMicrosecondsCount", microseconds(20), 10}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PressTally, BouncePulsesLongerThanTheFilterCountAsExtraPresses) {
  // One press whose contact bounces: low 30 us, high 30 us, low 30 us, high
  // 30 us, then low for 100 ms: three presses. A second press whose bounce
  // pulses last 5 us: one press.
  const SimTime a = milliseconds(500), b = seconds(1);
  TallyRun run({{a, microseconds(30)},
                {a + microseconds(60), microseconds(30)},
                {a + microseconds(120), milliseconds(100)},
                {b, microseconds(5)},
                {b + microseconds(10), microseconds(5)},
                {b + microseconds(20), milliseconds(100)}});
  run.run_until(milliseconds(1800));
  EXPECT_EQ(run.at(milliseconds(950)).rows[1], row_showing(3));
  EXPECT_EQ(run.at(milliseconds(1800)).rows[1], row_showing(4));
}

TEST(PressTally, PressesBeforeTheCounterIsEnabledDoNotCount) {
  // Between the ETR set-up and CEN lies the display's initialisation.
  SimTime etr_set = 0, cen = 0;
  {
    TallyRun probe;
    probe.run_until(milliseconds(400));
    for (const RegisterWrite& w : probe.program().register_writes())
      if (w.device == "TIM2" && w.offset == 0x08 && (w.value & 0x4000u) != 0u) etr_set = w.time;
    cen = probe.program().counter_start("TIM2");
  }
  ASSERT_NE(etr_set, 0) << "external clock mode 2 never selected";
  ASSERT_GT(cen - etr_set, milliseconds(5));
  std::vector<Press> presses;
  for (SimTime t = etr_set + milliseconds(1); t + milliseconds(2) < cen; t += milliseconds(2))
    presses.push_back({t, milliseconds(1)});
  ASSERT_GE(presses.size(), 2u);
  presses.push_back({milliseconds(500), milliseconds(10)});
  TallyRun run(presses);
  run.run_until(milliseconds(900));
  EXPECT_EQ(run.at(milliseconds(450)).rows[1], row_showing(0)) << presses.size() - 1 << " presses during set-up";
  EXPECT_EQ(run.at(milliseconds(900)).rows[1], row_showing(1));
}

}  // namespace
}  // namespace vboard::testing
