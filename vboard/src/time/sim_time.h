// One integer time base for the whole board.
//
// A quantum is 1/23 063 040 000 000 s. Every clock the chip can derive from its
// 8 MHz oscillators (4 or 8 MHz x 2..16, divided by powers of two), the
// 32.768 kHz watch crystal and the 40 kHz LSI has a whole number of quanta per
// cycle, so events computed as "anchor + cycles x period" never drift.
// A 64-bit count covers about 9.2 days of simulated time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

using SimTime = std::uint64_t;      // absolute time in quanta since power-on
using SimDuration = std::uint64_t;  // a span of time in quanta

inline constexpr std::uint64_t kQuantaPerSecond = 23'063'040'000'000ULL;
inline constexpr SimTime kNever = ~SimTime{0};

// Quanta per cycle of a clock of `hz`; 0 for a stopped clock. `hz` must divide
// kQuantaPerSecond (all clocks of the chip do); see exact_period_of().
constexpr SimDuration period_of(std::uint64_t hz) { return hz == 0 ? 0 : kQuantaPerSecond / hz; }
constexpr bool exact_period_of(std::uint64_t hz) { return hz != 0 && kQuantaPerSecond % hz == 0; }

constexpr SimDuration seconds(std::uint64_t s) { return s * kQuantaPerSecond; }
constexpr SimDuration milliseconds(std::uint64_t ms) { return ms * (kQuantaPerSecond / 1'000); }
constexpr SimDuration microseconds(std::uint64_t us) { return us * (kQuantaPerSecond / 1'000'000); }
// A nanosecond is 23063.04 quanta, not a whole number: round up to the next
// quantum, so that to_nanoseconds(nanoseconds(n)) == n.
constexpr SimDuration nanoseconds(std::uint64_t ns) {
  return static_cast<SimDuration>((static_cast<unsigned __int128>(ns) * kQuantaPerSecond + 999'999'999) /
                                  1'000'000'000);
}

// Whole nanoseconds in `t`, rounded down.
constexpr std::uint64_t to_nanoseconds(SimTime t) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * 1'000'000'000 / kQuantaPerSecond);
}
static_assert(nanoseconds(1'000'000'000) == seconds(1));
static_assert(to_nanoseconds(seconds(1)) == 1'000'000'000);
static_assert(to_nanoseconds(nanoseconds(12'345)) == 12'345);
double to_seconds(SimTime t);

// "2.000012345": seconds with nine decimals, rounded down to the nanosecond.
std::string format_seconds(SimTime t);
// The same written at `out` (room for kSecondsTextMax characters); returns
// the end of the text. For writers that format many times.
inline constexpr std::size_t kSecondsTextMax = 32;
char* format_seconds_to(char* out, SimTime t);

// Parses "1.5h", "90min", "2s", "1.5s", "150ms", "20us", "100ns" (a decimal
// number and a unit). Returns nothing for anything else, for a value finer
// than 1 ns, or past the 64-bit range (about 222 h); `why`, when given, then
// says what is wrong in a few words ("unknown unit "x" (h, min, ...)").
std::optional<SimDuration> parse_duration(std::string_view text, std::string* why = nullptr);

// The longest duration the board accepts anywhere: a run, an instant of it,
// a hold, a window, a time-out, and any sum of them. Well inside the 64-bit
// count (about 222 h), so that no such sum can wrap.
inline constexpr SimDuration kLongestDuration = seconds(200 * 3600);
inline constexpr const char* kLongestDurationText = "200h";
// parse_duration, refusing anything longer than kLongestDuration ("longer
// than 200h, the longest run").
std::optional<SimDuration> parse_board_duration(std::string_view text, std::string* why = nullptr);

}  // namespace vboard
