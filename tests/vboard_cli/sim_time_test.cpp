#include "time/sim_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace vboard {
namespace {

constexpr SimTime kMax = std::numeric_limits<SimTime>::max();

TEST(ParseDuration, AcceptsDecimalNumberWithUnit) {
  struct Case {
    const char* text;
    SimDuration expected;
  };
  const Case cases[] = {
      {"2s", seconds(2)},
      {"1.5s", seconds(1) + milliseconds(500)},
      {"150ms", milliseconds(150)},
      {"20us", microseconds(20)},
      {"0.5us", 11'531'520},        // 500 ns = 11 531 520 quanta exactly
      {"100ns", 2'306'304},         // 100 ns is a whole number of quanta
      {"1ns", 23'064},              // 23 063.04 quanta: the next whole quantum
      {"1.000000001s", seconds(1) + 23'064},
      {"1.50000000000s", seconds(1) + milliseconds(500)},  // trailing zeros below 1 ns
      {"007ms", milliseconds(7)},
      {"0s", 0},
      {"0.0ns", 0},
      {"799840093661093ns", 18'446'744'073'709'534'303ULL},  // largest that fits
      {"1h", seconds(3600)},
      {"1.25h", seconds(4500)},
      {"90min", seconds(5400)},
      {"0.5min", seconds(30)},
      {"222h", seconds(222 * 3600)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_duration(c.text), std::optional<SimDuration>(c.expected)) << c.text;
  }
}

TEST(ParseDuration, RejectsAnythingElse) {
  const char* cases[] = {
      "", "s", "2", "2.5", "-2s", "+2s", "2 s", " 2s", "2s ", "2s5", "2x", "2S", "2sec", "2ss", "2m", "2hr", "1h30min", "2H",
      ".5s", "2.s", "2..5s", "1,5s", "1e3s", "0x10s", "µs",
      "0.5ns", "1.0000000001s", "0.0005us", "1.5ns",  // finer than 1 ns
      "799840093661094ns", "799840.093661094s", "223h",        // one ns past the 64-bit range
      "99999999999999999999999999999999999999999s",   // far past it
  };
  for (const char* text : cases) {
    EXPECT_EQ(parse_duration(text), std::nullopt) << '"' << text << '"';
  }
}

// The reason for a refusal, in a few words and on one line.
TEST(ParseDuration, SaysWhatIsWrong) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"s", "expected a number and a unit, as in 1.5s or 20ms"},
      {"2", "missing unit (h, min, s, ms, us or ns)"},
      {"2.s", "expected digits after the decimal point"},
      {"2x", "unknown unit \"x\" (h, min, s, ms, us or ns)"},
      {"2\nh", "unknown unit \"\\nh\" (h, min, s, ms, us or ns)"},
      {"1.5ns", "finer than 1 ns"},
      {"223h", "longer than the board's clock counts (799840s, about 222h)"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(parse_duration(c.text, &why), std::nullopt) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(FormatSeconds, NineDecimalsRoundedDownExactly) {
  const SimDuration cycle_72mhz = period_of(72'000'000);
  struct Case {
    SimTime t;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0.000000000"},
      {1, "0.000000000"},  // one quantum, about 43 fs
      {23'063, "0.000000000"},
      {23'064, "0.000000001"},
      {cycle_72mhz, "0.000000013"},      // 13.888... ns
      {3 * cycle_72mhz, "0.000000041"},  // 41.666... ns
      {72'000'000 * cycle_72mhz, "1.000000000"},
      {kQuantaPerSecond - 1, "0.999999999"},
      {seconds(2) + 284'713'229, "2.000012345"},  // 12 345 ns = 284 713 228.8 quanta
      {seconds(86'400) + milliseconds(1), "86400.001000000"},
      {kMax, "799840.093661093"},  // needs more than 64 bits in the scaling
  };
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.t), c.expected) << c.t;
}

// Every digit value at every one of the nine decimal places, beside other
// digits, against the C library's formatting of the same nanoseconds.
TEST(FormatSeconds, EachDecimalPlaceTakesEachDigit) {
  for (std::uint32_t place = 1; place < 1'000'000'000; place *= 10)
    for (std::uint32_t digit = 0; digit < 10; ++digit)
      for (const std::uint32_t rest : {0u, 123'456'789u, 999'999'999u}) {
        const std::uint32_t ns = rest - rest / place % 10 * place + digit * place;
        char expected[16];
        std::snprintf(expected, sizeof expected, "3.%09u", ns);
        EXPECT_EQ(format_seconds(seconds(3) + nanoseconds(ns)), expected) << ns;
      }
}

// Whole nanoseconds survive parse then format, across the range: a drift of the
// ns-to-quantum scaling (23 063.04, not 23 063) shows here at once.
TEST(FormatSeconds, GivesBackParsedNanoseconds) {
  const std::uint64_t nanos[] = {1, 7, 999, 13'889, 1'000'000'001, 2'000'012'345, 86'399'999'999'999,
                                 799'840'093'661'093};
  for (std::uint64_t ns : nanos) {
    const auto d = parse_duration(std::to_string(ns) + "ns");
    ASSERT_TRUE(d) << ns;
    const std::string expected = std::to_string(ns / 1'000'000'000) + "." +
                                 std::string(9 - std::to_string(ns % 1'000'000'000).size(), '0') +
                                 std::to_string(ns % 1'000'000'000);
    EXPECT_EQ(format_seconds(*d), expected) << ns;
  }
}

TEST(ToSeconds, KeepsTheFractionOfLargeTimes) {
  EXPECT_EQ(to_seconds(seconds(3) + milliseconds(250)), 3.25);
  EXPECT_NEAR(to_seconds(seconds(700'000) + microseconds(1)), 700'000.000001, 1e-9);
}

}  // namespace
}  // namespace vboard
