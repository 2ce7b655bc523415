// Promises of the board foundation that no program shows, on small test images.
#include <gtest/gtest.h>

#include "delay_probe/results.h"
#include "handler_return_probe/results.h"
#include "program_run.h"
#include "sbrk_probe/results.h"

namespace vboard::testing {
namespace {

// Length of the first complete high pulse on `p`. A pin still high at its last recorded change has
// no end to measure, so the loop stops one entry short; writing the bound as i + 1 also keeps an
// empty list from underflowing.
SimDuration high_time(const ProgramRun& run, const char* p) {
  const auto c = run.changes(p);
  for (std::size_t i = 0; i + 1 < c.size(); ++i)
    if (c[i].level == PinLevel::High) return c[i + 1].time - c[i].time;
  ADD_FAILURE() << p << " never went high and low again";
  return 0;
}

TEST(Skeleton, DelayLastsItsLengthPlusAtMostOneTickAlsoAcrossTheWrap) {
  ProgramRun run = ProgramRun::test_image("delay_probe");
  run.run_until(seconds(4));
  const auto r = run.ram_object<delay_probe::Results>("probe_results");
  // Fatal, because the other fields mean nothing unless the probe ran to its end.
  ASSERT_EQ(r.done, probe::kDone);
  struct Step {
    const char* marker;
    std::uint32_t requested;
  };
  const Step steps[] = {{"PB8", 0}, {"PB9", 1000}, {"PB10", 1000}};  // the last spans the wrap of uwTick
  constexpr SimDuration kMarkerOverhead = microseconds(5);
  for (unsigned k = 0; k < 3; ++k) {
    SCOPED_TRACE(steps[k].marker);
    EXPECT_EQ(r.steps[k].requested, steps[k].requested);
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFE00 to 0x1E9 gives 0x3E9, that
    // is 1001 ticks.
    const std::uint32_t ticks = r.steps[k].tick_after - r.steps[k].tick_before;
    EXPECT_GE(ticks, steps[k].requested + 1);
    EXPECT_LE(ticks, steps[k].requested + 2);
    const SimDuration lasted = high_time(run, steps[k].marker);
    EXPECT_GT(lasted, milliseconds(steps[k].requested)) << "HAL_Delay(0) still waits for the next tick";
    // The first tick may come at once or almost a full period later, so a request of 1000 lasts
    // between 1000 and 1001 ms, plus the marker's own pin writes.
    EXPECT_LE(lasted, milliseconds(steps[k].requested + 1) + kMarkerOverhead);
  }
  // From here at most 512 ticks remain before zero, so a delay of 1000 has to cross it; even a
  // start at 0xFFFFFFFF plus 1002 ticks ends at 0x3E9, below the limit that follows.
  EXPECT_GE(r.steps[2].tick_before, 0xFFFFFE00u) << "the third delay began before the wrap of uwTick";
  EXPECT_LT(r.steps[2].tick_after, 0x400u) << "and ended after it";
}

TEST(Skeleton, SbrkStartsAtEndRefusesPastTheStackAndThenGrantsLess) {
  ProgramRun run = ProgramRun::test_image("sbrk_probe");
  run.run_until(milliseconds(100));
  const auto r = run.ram_object<sbrk_probe::Results>("probe_results");
  ASSERT_EQ(r.done, probe::kDone);
  const auto end = run.image().symbol("end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(r.end_symbol, end->value);
  EXPECT_EQ(r.first_break, end->value) << "first _sbrk(0)";
  EXPECT_EQ(r.refused, 0xFFFFFFFFu) << "refused";
  EXPECT_EQ(r.refused_errno, 12u) << "ENOMEM";
  EXPECT_EQ(r.after_refusal, end->value) << "break unchanged by the refusal";
  // _sbrk returns the old break, so the grant itself shows only in the next reading, 64 bytes on.
  EXPECT_EQ(r.granted, end->value) << "smaller request granted";
  EXPECT_EQ(r.after_grant, end->value + 64);
}

TEST(Skeleton, ReturningFromCoreHandlersResumesTheInterruptedCode) {
  ProgramRun run = ProgramRun::test_image("handler_return_probe");
  run.run_until(milliseconds(100));
  const auto r = run.ram_object<handler_return_probe::Results>("probe_results");
  ASSERT_EQ(r.done, probe::kDone);
  // The order has to match that of the probe's records, since the index alone pairs them.
  const char* names[] = {"NMI", "SVC", "PendSV", "DebugMonitor"};
  for (unsigned k = 0; k < 4; ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(r.records[k].mismatch, 0u) << "registers changed across the exception";
    EXPECT_EQ(r.records[k].still_pending, 0u) << "exception not taken";
    EXPECT_EQ(r.records[k].resumed, 1u) << "execution did not come back";
  }
  EXPECT_FALSE(run.chip().cpu.stuck());
}

}  // namespace
}  // namespace vboard::testing
