// Promises of the RTC HAL and the RTC clock set-up that no program shows,
// on small test images (tests/images/rtc_*).
#include <gtest/gtest.h>

#include <algorithm>

#include "program_run.h"
#include "rtc_calendar_probe/results.h"
#include "rtc_domain_reset_probe/results.h"
#include "rtc_overflow_probe/results.h"

namespace vboard::testing {
namespace {

constexpr std::uint32_t kHalOk = 0, kHalError = 1, kHalBusy = 2;
constexpr std::uint32_t kStateReady = 1, kStateError = 4;

std::uint32_t result_word(ProgramRun& run, unsigned index) { return run.ram_word("probe_results", index); }

// ---- HAL_RTC_GetTime / HAL_RTC_GetDate: the fold past midnight ----------

struct Ymd {
  unsigned year, month, day;  // year since 2000
};

struct FoldCase {
  const char* what;
  unsigned start_weekday;  // computed by SetDate from the start date
  unsigned hours, minutes, seconds;
  Ymd date;
  unsigned weekday;  // 0 Sunday .. 6 Saturday
  std::uint32_t counter_after;
};

// In the order of kCases in rtc_calendar_probe.cpp (start dates and counters there).
const FoldCase kFoldCases[] = {
    {"12:00:00, no whole day", 2, 12, 0, 0, {19, 1, 1}, 2, 43200},
    {"23:59:59 stays on the day", 2, 23, 59, 59, {19, 1, 1}, 2, 86399},
    {"midnight exactly", 2, 0, 0, 0, {19, 1, 2}, 3, 0},
    {"three days and five seconds", 2, 12, 0, 5, {19, 1, 4}, 5, 43205},
    {"31 January", 4, 0, 0, 1, {19, 2, 1}, 5, 1},
    {"28 February 2019", 4, 0, 0, 0, {19, 3, 1}, 5, 0},
    {"30 April", 2, 0, 0, 0, {19, 5, 1}, 3, 0},
    {"31 December", 2, 0, 0, 0, {20, 1, 1}, 3, 0},
    {"28 February 2020, leap year", 5, 0, 0, 0, {20, 2, 29}, 6, 0},
    {"two days from 28 February 2020", 5, 0, 0, 0, {20, 3, 1}, 0, 0},
    {"28 February 2100, not a leap year", 0, 0, 0, 0, {100, 3, 1}, 1, 0},
    {"60 days from 31 December 2099", 4, 23, 59, 59, {100, 3, 1}, 1, 86399},
    {"a common year", 2, 0, 0, 7, {20, 1, 1}, 3, 7},
    {"a leap year", 3, 0, 0, 0, {21, 1, 1}, 5, 0},
    {"a century, 36525 days", 6, 1, 2, 3, {100, 1, 1}, 5, 3723},
    // Given and returned in BCD: 2019-12-31 plus a day and 23:59:58.
    {"BCD", 2, 0x23, 0x59, 0x58, {0x20, 0x01, 0x01}, 3, 86398},
};
static_assert(sizeof(kFoldCases) / sizeof(kFoldCases[0]) == rtc_calendar_probe::kCaseCount,
              "one expectation per case of the image");

TEST(RtcHal, GetTimeFoldsWholeDaysIntoTheDateOverMonthAndYearEndsAndLeapYears) {
  ProgramRun run = ProgramRun::test_image("rtc_calendar_probe");
  run.run_until(seconds(4));
  using namespace rtc_calendar_probe;
  ASSERT_EQ(result_word(run, kDoneWord), probe::kDone);
  EXPECT_EQ(result_word(run, kInitState), kStateReady) << "HAL_RTC_Init";
  for (unsigned k = 0; k < kCaseCount; ++k) {
    const FoldCase& c = kFoldCases[k];
    SCOPED_TRACE(c.what);
    const auto word = [&](CaseWord w) { return result_word(run, kFirstCase + kWordsPerCase * k + w); };
    EXPECT_EQ(word(kSetDateStatus), kHalOk) << "SetDate";
    EXPECT_EQ(word(kStartWeekday), c.start_weekday) << "weekday SetDate computed for the start date";
    EXPECT_EQ(word(kGetTimeStatus), kHalOk) << "GetTime";
    EXPECT_EQ(word(kHours), c.hours);
    EXPECT_EQ(word(kMinutes), c.minutes);
    EXPECT_EQ(word(kSeconds), c.seconds);
    EXPECT_EQ(word(kGetDateStatus), kHalOk) << "GetDate";
    EXPECT_EQ(word(kWeekday), c.weekday) << "weekday";
    EXPECT_EQ(word(kMonth), c.date.month) << "month";
    EXPECT_EQ(word(kDate), c.date.day) << "day";
    EXPECT_EQ(word(kYear), c.date.year) << "year";
    EXPECT_EQ(word(kCounterAfter), c.counter_after) << "counter written back below one day";
  }
}

// ---- Overflow: the second event goes to the error callback -------------

TEST(RtcHal, SecondEventWithOverflowGoesToTheErrorCallbackAndClearsTheOverflowFlag) {
  ProgramRun run = ProgramRun::test_image("rtc_overflow_probe");
  run.run_until(seconds(8));
  using namespace rtc_overflow_probe;
  ASSERT_EQ(result_word(run, kDoneWord), probe::kDone);
  EXPECT_EQ(result_word(run, kInitState), kStateReady) << "MX_RTC_Init";

  struct Call {
    std::uint32_t counter, kind;
    bool overflow_flag;
  };
  // The second flag comes one RTC clock before the counter moves on, so each
  // callback still reads the count the second ends: 0xFFFFFFFE, then the
  // last value before the wrap, with the overflow flag, then 0.
  const Call expected[kRecordedCallbacks] = {{0xFFFFFFFE, kEvent, false}, {0xFFFFFFFF, kError, true}, {0, kEvent, false}};
  for (unsigned n = 0; n < kRecordedCallbacks; ++n) {
    SCOPED_TRACE("callback " + std::to_string(n + 1));
    EXPECT_EQ(result_word(run, kCallbackCounter + n), expected[n].counter);
    EXPECT_EQ(result_word(run, kCallbackKind + n), expected[n].kind) << "1: event callback, 2: error callback";
    const std::uint32_t crl = result_word(run, kCallbackCrl + n);
    EXPECT_NE(crl & 0x1u, 0u) << "SECF still set inside the callback: it is cleared last";
    EXPECT_EQ((crl & 0x4u) != 0, expected[n].overflow_flag) << "OWF";
  }
  EXPECT_EQ(result_word(run, kStateAfterError), kStateError) << "state after the overflowed second";
  EXPECT_EQ(result_word(run, kCrlAfterError) & 0x5u, 0u) << "OWF and SECF cleared by the interrupt routine";
  EXPECT_EQ(result_word(run, kStateAfterNext), kStateReady) << "state after the next, normal second";

  // The error callback's marker PB9 changes between the two PB8 changes, one second from each.
  const auto pb8 = run.change_times("PB8", 0);
  const auto pb9 = run.change_times("PB9", 0);
  ASSERT_EQ(pb8.size(), 3u) << "driven low, then the two normal events";
  ASSERT_EQ(pb9.size(), 2u) << "driven low, then the error event";
  constexpr SimDuration kSlack = microseconds(2);  // the two callbacks are reached by different paths
  EXPECT_NEAR(static_cast<double>(pb9[1] - pb8[1]), static_cast<double>(seconds(1)), static_cast<double>(kSlack));
  EXPECT_NEAR(static_cast<double>(pb8[2] - pb9[1]), static_cast<double>(seconds(1)), static_cast<double>(kSlack));

  EXPECT_EQ(result_word(run, kGetTimeStatus), kHalError) << "GetTime with the overflow flag set";
  EXPECT_EQ(result_word(run, kGetTimeRecord), 0x00A5A5A5u) << "and the record left as it was";
}

TEST(RtcHal, SecondInterruptEnableOnALockedHandleIsRefusedAndChangesNothing) {
  ProgramRun run = ProgramRun::test_image("rtc_overflow_probe");
  run.run_until(seconds(3));
  EXPECT_EQ(result_word(run, rtc_overflow_probe::kLockedStatus), kHalBusy);
  EXPECT_EQ(result_word(run, rtc_overflow_probe::kCrhAfterLocked) & 0x1u, 0u) << "SECIE";
}

// ---- HAL_RCCEx_PeriphCLKConfig: a domain holding another selection -------

TEST(RtcClockSetUp, ADomainHoldingAnotherSelectionIsResetKeepingItsOtherSettings) {
  ProgramRun run = ProgramRun::test_image("rtc_domain_reset_probe");
  run.run_until(seconds(6));
  const auto r = run.ram_object<rtc_domain_reset_probe::Results>("probe_results");
  ASSERT_EQ(r.done, probe::kDone);
  constexpr std::uint32_t kLseOn = 1u << 0, kLseRdy = 1u << 1, kRtcSelLsi = 2u << 8, kRtcSelLse = 1u << 8,
                          kRtcEn = 1u << 15, kBdRst = 1u << 16;
  EXPECT_EQ(r.bdcr_before, kRtcSelLsi | kRtcEn) << "BDCR as the probe left it";
  EXPECT_EQ(r.dr1_before, 0xBEEFu) << "BKP DR1 before";
  EXPECT_EQ(r.bdcr_after, kLseOn | kLseRdy | kRtcSelLse | kRtcEn) << "BDCR after: LSE, RTC clock still on";
  EXPECT_EQ(r.dr1_after, 0u) << "BKP DR1 cleared by the backup-domain reset";
  EXPECT_EQ(r.rtc_clock_hz, 32768u) << "RTC clock frequency";
  EXPECT_EQ(r.second_call_status, kHalOk) << "second call";
  EXPECT_EQ(r.bdcr_after_second_call, r.bdcr_after) << "a domain that holds the LSE is left alone";

  // One reset, set and cleared; the LSE, stopped by it, is waited for again
  // before RTCSEL is written.
  std::vector<RegisterWrite> bdcr;
  for (const RegisterWrite& w : run.register_writes())
    if (w.device == "RCC" && w.offset == 0x20) bdcr.push_back(w);
  const auto reset = std::find_if(bdcr.begin(), bdcr.end(), [&](const RegisterWrite& w) { return w.value & kBdRst; });
  ASSERT_NE(reset, bdcr.end()) << "no BDRST";
  EXPECT_EQ(std::count_if(bdcr.begin(), bdcr.end(), [&](const RegisterWrite& w) { return w.value & kBdRst; }), 1);
  ASSERT_GE(bdcr.end() - reset, 4);
  EXPECT_EQ(reset[1].value & kBdRst, 0u) << "released by the next write";
  EXPECT_EQ(reset[2].value, kLseOn | kRtcEn) << "the domain's other settings written back";
  EXPECT_EQ(reset[3].value & (3u << 8), kRtcSelLse) << "LSE selected next";
  EXPECT_GE(reset[3].time - reset[2].time, milliseconds(900)) << "after the LSE's start-up";
}

}  // namespace
}  // namespace vboard::testing
