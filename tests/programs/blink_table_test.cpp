// Every LED the programs blink at a fixed rate, as one table: the pin, what
// starts its rhythm (the program's own register write), the first change
// after it, the period, and how late the program's store may come. Each row
// is checked from the pin trace: low (or floating) until its first due time, then
// high, low, high... each change within the latency of its due time
// (source + first + k periods), so none drifts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr SimDuration kCompareOffset = 4999 * kCount100us;  // 499.9 ms

// What a row's rhythm is counted from.
using Source = std::function<SimTime(ProgramRun&)>;
SimTime tim1_start(ProgramRun& run) { return run.counter_start("TIM1"); }
SimTime tim2_start(ProgramRun& run) { return run.counter_start("TIM2"); }
// The RTC prescaler's last write (PRLL, offset 0x0C): the second counts from there.
SimTime rtc_prescaler_written(ProgramRun& run) {
  SimTime last = 0;
  for (const RegisterWrite& w : run.register_writes())
    if (w.device == "RTC" && w.offset == 0x0C) last = w.time;
  if (last == 0) ADD_FAILURE() << "no RTC prescaler write";
  return last;
}

struct Blink {
  const char* program;
  const char* pin;
  const char* source_name;
  Source source;
  SimDuration first;    // first change after the source
  SimDuration period;   // between changes
  SimDuration latency;  // the change may come this much after its due time
  SimDuration run_for;
};

void PrintTo(const Blink& b, std::ostream* os) { *os << b.program << " " << b.pin; }

const Blink kBlinks[] = {
    {"tick_blink", "PB8", "TIM1 start", tim1_start, seconds(2), seconds(2), microseconds(5), seconds(9)},
    {"tick_compare", "PB8", "TIM1 start", tim1_start, seconds(2), seconds(2), microseconds(10), seconds(9)},
    {"tick_compare", "PB9", "TIM1 start", tim1_start, kCompareOffset, seconds(2), microseconds(10), seconds(9)},
    {"twin_tick", "PB8", "TIM1 start", tim1_start, seconds(2), seconds(2), microseconds(10), seconds(9)},
    {"twin_tick", "PB9", "TIM1 start", tim1_start, kCompareOffset, seconds(2), microseconds(10), seconds(9)},
    {"twin_tick", "PB10", "TIM2 start", tim2_start, seconds(2), seconds(2), microseconds(50), seconds(9)},
    {"twin_tick", "PB11", "TIM2 start", tim2_start, kCompareOffset, seconds(2), microseconds(50), seconds(9)},
    {"twin_tick_output", "PB8", "TIM1 start", tim1_start, seconds(2), seconds(2), microseconds(10), seconds(9)},
    // The complementary output: toggled by the timer itself, exact.
    {"twin_tick_output", "PB15", "TIM1 start", tim1_start, kCompareOffset, seconds(2), 0, seconds(9)},
    // The divider restarts a few RTC clock cycles after the write.
    {"seconds_beacon", "PB8", "RTC prescaler write", rtc_prescaler_written, seconds(1), seconds(1),
     4 * (seconds(1) / 32768) + microseconds(3), seconds(12)},
};

class BlinkTable : public ::testing::TestWithParam<Blink> {};

TEST_P(BlinkTable, ChangesAtItsRhythmFromItsSource) {
  const Blink& b = GetParam();
  ProgramRun run(b.program);
  run.run_until(b.run_for);
  const SimTime source = b.source(run);
  SCOPED_TRACE(std::string("from ") + b.source_name);
  // Before its first due time the pin is at most driven low by the set-up.
  const std::vector<PinChange> levels = run.changes(b.pin);
  std::vector<SimTime> changes;
  for (const PinChange& c : levels) {
    if (c.time < source + b.first)
      EXPECT_NE(c.level, PinLevel::High) << "lit before its rhythm, at " << c.time;
    else
      changes.push_back(c.time);
  }
  const std::size_t expected = (b.run_for - source - b.first) / b.period + 1;
  ASSERT_EQ(changes.size(), expected);
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const SimTime due = source + b.first + k * b.period;
    EXPECT_GE(changes[k], due) << "change " << k << " early";
    EXPECT_LE(changes[k], due + b.latency) << "change " << k << " late";
  }
  const std::size_t first = levels.size() - changes.size();
  for (std::size_t k = first; k < levels.size(); ++k)
    EXPECT_EQ(levels[k].level, (k - first) % 2 == 0 ? PinLevel::High : PinLevel::Low) << "change " << k - first;
}

INSTANTIATE_TEST_SUITE_P(EveryBlinkingLed, BlinkTable, ::testing::ValuesIn(kBlinks),
                         [](const ::testing::TestParamInfo<Blink>& info) {
                           return std::string(info.param.program) + "_" + info.param.pin;
                         });

}  // namespace
}  // namespace vboard::testing
