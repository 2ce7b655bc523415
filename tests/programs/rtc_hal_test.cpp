// Promises of the RTC HAL and the RTC clock set-up that no program shows,
// on small test images (tests/images/rtc_*).
#include <gtest/gtest.h>

#include <algorithm>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr std::uint32_t kDone = 0xD0D0D0D0;
constexpr std::uint32_t kHalOk = 0, kHalError = 1, kHalBusy = 2;
constexpr std::uint32_t kStateReady = 1, kStateError = 4;

std::uint32_t result_word(ProgramRun& run, unsigned index) {
  const auto s = run.image().symbol("probe_results");
  if (!s) {
    ADD_FAILURE() << "no probe_results";
    return 0;
  }
  return run.chip().cpu.read32(s->value + 4 * index);
}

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

TEST(RtcHal, GetTimeFoldsWholeDaysIntoTheDateOverMonthAndYearEndsAndLeapYears) {
  ProgramRun run = ProgramRun::test_image("rtc_calendar_probe");
  run.run_until(seconds(4));
  constexpr unsigned kCases = sizeof(kFoldCases) / sizeof(kFoldCases[0]);
  ASSERT_EQ(result_word(run, 1 + 12 * kCases), kDone);
  EXPECT_EQ(result_word(run, 0), kStateReady) << "HAL_RTC_Init";
  for (unsigned k = 0; k < kCases; ++k) {
    const FoldCase& c = kFoldCases[k];
    SCOPED_TRACE(c.what);
    const unsigned base = 1 + 12 * k;
    EXPECT_EQ(result_word(run, base + 0), kHalOk) << "SetDate";
    EXPECT_EQ(result_word(run, base + 1), c.start_weekday) << "weekday SetDate computed for the start date";
    EXPECT_EQ(result_word(run, base + 2), kHalOk) << "GetTime";
    EXPECT_EQ(result_word(run, base + 3), c.hours);
    EXPECT_EQ(result_word(run, base + 4), c.minutes);
    EXPECT_EQ(result_word(run, base + 5), c.seconds);
    EXPECT_EQ(result_word(run, base + 6), kHalOk) << "GetDate";
    EXPECT_EQ(result_word(run, base + 7), c.weekday) << "weekday";
    EXPECT_EQ(result_word(run, base + 8), c.date.month) << "month";
    EXPECT_EQ(result_word(run, base + 9), c.date.day) << "day";
    EXPECT_EQ(result_word(run, base + 10), c.date.year) << "year";
    EXPECT_EQ(result_word(run, base + 11), c.counter_after) << "counter written back below one day";
  }
}

// ---- Overflow: the second event goes to the error callback -------------

TEST(RtcHal, SecondEventWithOverflowGoesToTheErrorCallbackAndClearsTheOverflowFlag) {
  ProgramRun run = ProgramRun::test_image("rtc_overflow_probe");
  run.run_until(seconds(8));
  ASSERT_EQ(result_word(run, 17), kDone);
  EXPECT_EQ(result_word(run, 0), kStateReady) << "MX_RTC_Init";

  struct Call {
    std::uint32_t counter, kind;
    bool overflow_flag;
  };
  // The second flag comes one RTC clock before the counter moves on, so each
  // callback still reads the count the second ends: 0xFFFFFFFE, then the
  // last value before the wrap, with the overflow flag, then 0.
  const Call expected[] = {{0xFFFFFFFE, 1, false}, {0xFFFFFFFF, 2, true}, {0, 1, false}};
  for (unsigned n = 0; n < 3; ++n) {
    SCOPED_TRACE("callback " + std::to_string(n + 1));
    EXPECT_EQ(result_word(run, 3 + n), expected[n].counter);
    EXPECT_EQ(result_word(run, 6 + n), expected[n].kind) << "1: event callback, 2: error callback";
    const std::uint32_t crl = result_word(run, 9 + n);
    EXPECT_NE(crl & 0x1u, 0u) << "SECF still set inside the callback: it is cleared last";
    EXPECT_EQ((crl & 0x4u) != 0, expected[n].overflow_flag) << "OWF";
  }
  EXPECT_EQ(result_word(run, 12), kStateError) << "state after the overflowed second";
  EXPECT_EQ(result_word(run, 14) & 0x5u, 0u) << "OWF and SECF cleared by the interrupt routine";
  EXPECT_EQ(result_word(run, 13), kStateReady) << "state after the next, normal second";

  // The error callback's marker PB9 changes between the two PB8 changes, one second from each.
  const auto pb8 = run.change_times("PB8", 0);
  const auto pb9 = run.change_times("PB9", 0);
  ASSERT_EQ(pb8.size(), 3u) << "driven low, then the two normal events";
  ASSERT_EQ(pb9.size(), 2u) << "driven low, then the error event";
  constexpr SimDuration kSlack = microseconds(2);  // the two callbacks are reached by different paths
  EXPECT_NEAR(static_cast<double>(pb9[1] - pb8[1]), static_cast<double>(seconds(1)), static_cast<double>(kSlack));
  EXPECT_NEAR(static_cast<double>(pb8[2] - pb9[1]), static_cast<double>(seconds(1)), static_cast<double>(kSlack));

  EXPECT_EQ(result_word(run, 15), kHalError) << "GetTime with the overflow flag set";
  EXPECT_EQ(result_word(run, 16), 0x00A5A5A5u) << "and the record left as it was";
}

TEST(RtcHal, SecondInterruptEnableOnALockedHandleIsRefusedAndChangesNothing) {
  ProgramRun run = ProgramRun::test_image("rtc_overflow_probe");
  run.run_until(seconds(3));
  EXPECT_EQ(result_word(run, 1), kHalBusy);
  EXPECT_EQ(result_word(run, 2) & 0x1u, 0u) << "SECIE";
}

// ---- HAL_RCCEx_PeriphCLKConfig: a domain holding another selection -------

TEST(RtcClockSetUp, ADomainHoldingAnotherSelectionIsResetKeepingItsOtherSettings) {
  ProgramRun run = ProgramRun::test_image("rtc_domain_reset_probe");
  run.run_until(seconds(6));
  ASSERT_EQ(result_word(run, 7), kDone);
  constexpr std::uint32_t kLseOn = 1u << 0, kLseRdy = 1u << 1, kRtcSelLsi = 2u << 8, kRtcSelLse = 1u << 8,
                          kRtcEn = 1u << 15, kBdRst = 1u << 16;
  EXPECT_EQ(result_word(run, 0), kRtcSelLsi | kRtcEn) << "BDCR as the probe left it";
  EXPECT_EQ(result_word(run, 1), 0xBEEFu) << "BKP DR1 before";
  EXPECT_EQ(result_word(run, 2), kLseOn | kLseRdy | kRtcSelLse | kRtcEn) << "BDCR after: LSE, RTC clock still on";
  EXPECT_EQ(result_word(run, 3), 0u) << "BKP DR1 cleared by the backup-domain reset";
  EXPECT_EQ(result_word(run, 4), 32768u) << "RTC clock frequency";
  EXPECT_EQ(result_word(run, 5), kHalOk) << "second call";
  EXPECT_EQ(result_word(run, 6), result_word(run, 2)) << "a domain that holds the LSE is left alone";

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
