#include "time/sim_time.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "common/quoted.h"

namespace vboard {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000ULL;
constexpr u128 kMaxQuanta = std::numeric_limits<std::uint64_t>::max();

constexpr const char* kUnits = "h, min, s, ms, us or ns";
constexpr const char* kTooLong = "longer than the board's clock counts (799840s, about 222h)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "0000" to "9999": the nanoseconds four digits at a time (a traced PWM pin
// formats thousands of times a simulated second).
constexpr std::array<char, 40'000> kDigitQuads = [] {
  std::array<char, 40'000> quads{};
  for (int i = 0; i < 10'000; ++i)
    for (int d = 0, n = i; d < 4; ++d, n /= 10) quads[4 * i + 3 - d] = static_cast<char>('0' + n % 10);
  return quads;
}();

// n below 10^9 as nine digits with leading zeros: the first, then two quads.
void nine_digits(char* out, std::uint32_t n) {
  const std::uint32_t first = n / 100'000'000, rest = n % 100'000'000;
  out[0] = static_cast<char>('0' + first);
  std::memcpy(out + 1, &kDigitQuads[4 * (rest / 10'000)], 4);
  std::memcpy(out + 5, &kDigitQuads[4 * (rest % 10'000)], 4);
}

}  // namespace

double to_seconds(SimTime t) {
  // Whole seconds and the remainder apart, so large times keep their fraction.
  return static_cast<double>(t / kQuantaPerSecond) +
         static_cast<double>(t % kQuantaPerSecond) / static_cast<double>(kQuantaPerSecond);
}


char* format_seconds_to(char* out, SimTime t) {
  std::uint64_t whole = t / kQuantaPerSecond;
  // A nanosecond is 23 063.04 = 576 576 / 25 quanta, so the remainder (below
  // 2.4e13) is scaled exactly in 64 bits.
  static_assert(kQuantaPerSecond / 40'000'000 * 40'000'000 == kQuantaPerSecond &&
                kQuantaPerSecond / 40'000'000 == 576'576 && kNanosPerSecond / 40'000'000 == 25);
  const std::uint64_t rem = t % kQuantaPerSecond;
  const auto nanos = static_cast<std::uint32_t>(rem * 25 / 576'576);
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);
  } else {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    while (n > 0) *out++ = digits[--n];
  }
  *out++ = '.';
  nine_digits(out, nanos);
  return out + 9;
}

std::string format_seconds(SimTime t) {
  char text[kSecondsTextMax];
  return std::string(text, format_seconds_to(text, t));
}

std::optional<SimDuration> parse_duration(std::string_view text, std::string* why) {
  const auto bad = [why](std::string reason) -> std::optional<SimDuration> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.empty()) return bad("empty");
  // Number: digits, optionally '.' and more digits. Unit: the rest, exactly.
  std::size_t i = 0;
  u128 whole = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
    if (whole > kMaxQuanta) return bad(kTooLong);  // far beyond any 64-bit duration
  }
  if (i == 0) return bad("expected a number and a unit, as in 1.5s or 20ms");

  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t begin = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == begin) return bad("expected digits after the decimal point");
    fraction = text.substr(begin, i - begin);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  }

  const std::string_view unit = text.substr(i);
  std::uint64_t unit_nanos;
  if (unit == "h") unit_nanos = 3'600'000'000'000ULL;
  else if (unit == "min") unit_nanos = 60'000'000'000ULL;
  else if (unit == "s") unit_nanos = 1'000'000'000ULL;
  else if (unit == "ms") unit_nanos = 1'000'000ULL;
  else if (unit == "us") unit_nanos = 1'000ULL;
  else if (unit == "ns") unit_nanos = 1ULL;
  else if (unit.empty()) return bad("missing unit (" + std::string(kUnits) + ")");
  else return bad("unknown unit " + quoted(unit) + " (" + std::string(kUnits) + ")");

  // The fraction must come to whole nanoseconds: at most as many digits as
  // the unit has decimal places below it.
  std::uint64_t fraction_scale = unit_nanos;
  u128 fraction_nanos = 0;
  for (char c : fraction) {
    if (fraction_scale % 10 != 0) return bad("finer than 1 ns");
    fraction_scale /= 10;
    fraction_nanos += static_cast<u128>(c - '0') * fraction_scale;
  }

  const u128 nanos = whole * unit_nanos + fraction_nanos;  // < 2^64 x 3.6e12, fits
  if (nanos > kMaxQuanta) return bad(kTooLong);  // keeps the product below 2^128
  // Whole nanoseconds are not whole quanta; round up to the first quantum at
  // or after the instant, so format_seconds() gives back the same nanoseconds.
  const u128 quanta = (nanos * kQuantaPerSecond + kNanosPerSecond - 1) / kNanosPerSecond;
  if (quanta > kMaxQuanta) return bad(kTooLong);
  return static_cast<SimDuration>(quanta);
}

std::optional<SimDuration> parse_board_duration(std::string_view text, std::string* why) {
  const auto d = parse_duration(text, why);
  if (d && *d > kLongestDuration) {
    if (why) *why = "longer than " + std::string(kLongestDurationText) + ", the longest run";
    return std::nullopt;
  }
  return d;
}

}  // namespace vboard
