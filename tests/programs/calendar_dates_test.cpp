// The clock screen's layout and the calendar's roll-overs, on the test image
// calendar_dates_probe: calendar_clock's start-up and screen with the RTC set
// just before each date of interest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock_screens.h"

namespace vboard::testing {
namespace {

TEST(CalendarDates, LayoutAndRollOvers) {
  ClockRun run({}, "calendar_dates_probe", true);
  run.run_until(seconds(19));
  ASSERT_EQ(run.program.change_times("PB10", 0).size(), 2u) << "every case ran";
  std::vector<std::string> shown;
  for (const Shown& s : run.log.lasting(milliseconds(5))) shown.push_back(s.rows[0] + "|" + s.rows[1]);
  const std::vector<std::string> expected = {
      "RTC:     0:00:00|      0000-00-00",  // the start-up screen
      "RTC:     9:05:07|      2019-01-01",  // two blanks before a one-digit hour
      "RTC:     9:05:08|      2019-01-01",
      "RTC:    23:59:59|      2019-01-31",  // one blank before two digits
      "RTC:     0:00:00|      2019-02-01",  // month end
      "RTC:    23:59:59|      2019-02-28",
      "RTC:     0:00:00|      2019-03-01",  // February of a common year
      "RTC:    23:59:59|      2019-04-30",
      "RTC:     0:00:00|      2019-05-01",  // a 30-day month
      "RTC:    23:59:59|      2019-12-31",
      "RTC:     0:00:00|      2020-01-01",  // year end
      "RTC:    23:59:59|      2020-02-28",
      "RTC:     0:00:00|      2020-02-29",  // leap day
      "RTC:    23:59:59|      2020-02-29",
      "RTC:     0:00:00|      2020-03-01",
  };
  ASSERT_GE(shown.size(), expected.size());
  // Power-up's blank screen and the display's own start-up come first.
  EXPECT_EQ(std::vector<std::string>(shown.end() - static_cast<long>(expected.size()), shown.end()), expected);
  EXPECT_TRUE(run.display_warnings().empty()) << run.display_warnings().front();
}

}  // namespace
}  // namespace vboard::testing
