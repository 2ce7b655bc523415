// rtc_calendar_probe: HAL_RTC_SetDate's weekday, and HAL_RTC_GetTime folding
// a counter of whole days back below one day while HAL_RTC_GetDate shows the
// date moved on by those days.
//
// For each case of kCases: HAL_RTC_SetDate(start date, weekday given as
// Sunday), the counter written directly, then HAL_RTC_GetTime and
// HAL_RTC_GetDate. Every case runs in well under a second after its own
// counter write, which restarts the second, so the counter cannot advance.
//
// What the host observes in `probe_results` (RAM, the words of results.h):
// hrtc.State after MX_RTC_Init, then for each case what SetDate, GetTime and
// GetDate returned and gave back and the counter after them, then the done
// marker.
#include <cstdint>

#include "gpio.h"
#include "main.h"
#include "results.h"
#include "rtc.h"
#include "rtc_probe.h"

using namespace rtc_calendar_probe;

namespace {

struct Case {
    uint8_t year, month, day;  // start date, year since 2000
    uint32_t counter;
    uint32_t format;
};

constexpr uint32_t kDay = 86400u;

constexpr Case kCases[] = {
    {19, 1, 1, 12u * 3600u, RTC_FORMAT_BIN},                 // no day in the counter: nothing folds
    {19, 1, 1, kDay - 1u, RTC_FORMAT_BIN},                   // 23:59:59, still the same day
    {19, 1, 1, kDay, RTC_FORMAT_BIN},                        // midnight exactly
    {19, 1, 1, 3u * kDay + 12u * 3600u + 5u, RTC_FORMAT_BIN}, // several days at once
    {19, 1, 31, kDay + 1u, RTC_FORMAT_BIN},                  // 31-day month end
    {19, 2, 28, kDay, RTC_FORMAT_BIN},                       // February of a common year
    {19, 4, 30, kDay, RTC_FORMAT_BIN},                       // 30-day month end
    {19, 12, 31, kDay, RTC_FORMAT_BIN},                      // year end
    {20, 2, 28, kDay, RTC_FORMAT_BIN},                       // 2020 is a leap year: 29 February
    {20, 2, 28, 2u * kDay, RTC_FORMAT_BIN},                  // ... and then 1 March
    {100, 2, 28, kDay, RTC_FORMAT_BIN},                      // 2100 is not a leap year
    {99, 12, 31, 60u * kDay + kDay - 1u, RTC_FORMAT_BIN},    // over a century end into March 2100
    {19, 1, 1, 365u * kDay + 7u, RTC_FORMAT_BIN},            // a whole common year
    {20, 1, 1, 366u * kDay, RTC_FORMAT_BIN},                 // a whole leap year
    {0, 1, 1, 36525u * kDay + 3723u, RTC_FORMAT_BIN},        // a century: 2000-01-01 to 2100-01-01
    {0x19, 0x12, 0x31, kDay + 23u * 3600u + 59u * 60u + 58u, RTC_FORMAT_BCD},  // BCD in and out
};
static_assert(sizeof(kCases) / sizeof(kCases[0]) == kCaseCount, "one result record per case");

}  // namespace

extern "C" {
__attribute__((used)) volatile uint32_t probe_results[kWords];
}

int main(void) {
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();

    MX_RTC_Init();
    probe_results[kInitState] = hrtc.State;

    for (unsigned k = 0; k < kCaseCount; ++k) {
        const Case& c = kCases[k];
        volatile uint32_t* out = &probe_results[kFirstCase + kWordsPerCase * k];
        RTC_DateTypeDef start = {};
        start.WeekDay = RTC_WEEKDAY_SUNDAY;  // deliberately wrong: SetDate computes its own
        start.Year = c.year;
        start.Month = c.month;
        start.Date = c.day;
        out[kSetDateStatus] = HAL_RTC_SetDate(&hrtc, &start, c.format);
        out[kStartWeekday] = start.WeekDay;

        probe::write_counter(c.counter);

        RTC_TimeTypeDef time = {};
        out[kGetTimeStatus] = HAL_RTC_GetTime(&hrtc, &time, c.format);
        out[kHours] = time.Hours;
        out[kMinutes] = time.Minutes;
        out[kSeconds] = time.Seconds;
        RTC_DateTypeDef date = {};
        out[kGetDateStatus] = HAL_RTC_GetDate(&hrtc, &date, c.format);
        out[kWeekday] = date.WeekDay;
        out[kMonth] = date.Month;
        out[kDate] = date.Date;
        out[kYear] = date.Year;
        out[kCounterAfter] = probe::read_counter();
    }

    probe_results[kDoneWord] = probe::kDone;
    for (;;) {
    }
}
