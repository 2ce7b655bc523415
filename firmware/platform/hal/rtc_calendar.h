// Gregorian calendar arithmetic for the RTC's date, kept in the handle.
#pragma once

#include <cstdint>

namespace hal::rtc {

// Steps a date forward by one day, finds its weekday and converts two-digit values to and from
// BCD. The month length rests on the leap-year rule, and next_day on the month length. Arguments
// are not checked, so callers must pass real dates.
inline constexpr uint32_t kSecondsPerDay = 24u * 3600u;

constexpr bool leap_year(uint32_t year) { return (year % 4u == 0u && year % 100u != 0u) || year % 400u == 0u; }

constexpr uint8_t days_in_month(uint32_t year, uint8_t month) {
    switch (month) {
    case 2: return leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
    }
}

// 0 = Sunday .. 6 = Saturday, for any Gregorian date.
constexpr uint8_t weekday(uint32_t year, uint8_t month, uint8_t day) {
    // 2019-01-01 counts with 2018: 2018 + 504 - 20 + 5 + 0 + 1 = 2508, and 2508 % 7 = 2, Tuesday.
    constexpr uint8_t kMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) year -= 1u;  // January and February count with the previous year
    return static_cast<uint8_t>((year + year / 4u - year / 100u + year / 400u + kMonthOffset[month - 1] + day) % 7u);
}

struct Date {
    uint8_t year;  // since 2000
    uint8_t month;
    uint8_t day;
};

constexpr Date next_day(Date d) {
    if (d.day < days_in_month(2000u + d.year, d.month)) return {d.year, d.month, static_cast<uint8_t>(d.day + 1)};
    if (d.month < 12) return {d.year, static_cast<uint8_t>(d.month + 1), 1};
    return {static_cast<uint8_t>(d.year + 1), 1, 1};
}

// Holds for 0..99: 59 becomes 0x59, while 100 would put 10 into the tens digit.
constexpr uint8_t to_bcd(uint8_t v) { return static_cast<uint8_t>(((v / 10u) << 4) | (v % 10u)); }
constexpr uint8_t from_bcd(uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10u + (v & 0x0Fu)); }

static_assert(weekday(2019, 1, 1) == 2, "2019-01-01 was a Tuesday");
static_assert(weekday(2000, 1, 1) == 6, "2000-01-01 was a Saturday");
static_assert(weekday(2100, 3, 1) == 1, "2100-03-01 is a Monday");
static_assert(!leap_year(2100) && leap_year(2000) && leap_year(2020) && !leap_year(2019));

}  // namespace hal::rtc
