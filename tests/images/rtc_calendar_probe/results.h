// rtc_calendar_probe's record in RAM (`probe_results`, 32-bit words), its
// words named for the image and the host test alike.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace rtc_calendar_probe {

// The cases of the image's table, each SetDate, a counter write, GetTime and GetDate.
inline constexpr unsigned kCaseCount = 16;

// The words of one case's record.
enum CaseWord : unsigned {
    kSetDateStatus,
    kStartWeekday,  // the weekday SetDate gave back
    kGetTimeStatus,
    kHours,
    kMinutes,
    kSeconds,
    kGetDateStatus,
    kWeekday,
    kMonth,
    kDate,
    kYear,
    kCounterAfter,  // the counter after both calls
    kWordsPerCase
};

// The words of `probe_results`.
inline constexpr unsigned kInitState = 0;  // hrtc.State after MX_RTC_Init (1: ready)
inline constexpr unsigned kFirstCase = 1;  // case k's record from kFirstCase + kWordsPerCase * k
inline constexpr unsigned kDoneWord = kFirstCase + kWordsPerCase * kCaseCount;  // probe::kDone
inline constexpr unsigned kWords = kDoneWord + 1;

}  // namespace rtc_calendar_probe
