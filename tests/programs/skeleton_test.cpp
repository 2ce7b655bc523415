// Promises of the board foundation that no program shows, on small test images.
#include <gtest/gtest.h>

#include "program_run.h"

namespace vboard::testing {
namespace {

// Runs small probe images on the simulated chip and checks what they leave behind: words in the
// RAM array `probe_results`, and for the delay test the pin edges as well. Each test runs its
// image for a fixed simulated time, then requires `kDone` in the word after the last result before
// it trusts the others. The word layout is a contract with the probe, so an index changed here
// must change there too.
constexpr std::uint32_t kDone = 0xD0D0D0D0;

std::uint32_t result_word(ProgramRun& run, unsigned index) {
  const auto s = run.image().symbol("probe_results");
  if (!s) {
    ADD_FAILURE() << "no probe_results";
    return 0;
  }
  return run.chip().cpu.read32(s->value + 4 * index);
}

// Length of the first complete high pulse on `p`. A pin still high when the run ends has no
// closing edge and counts as a failure; the 0 then returned also fails the caller's lower bound.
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
  ASSERT_EQ(result_word(run, 9), kDone);
  struct Step {
    const char* marker;
    std::uint32_t requested;
  };
  const Step steps[] = {{"PB8", 0}, {"PB9", 1000}, {"PB10", 1000}};  // the last spans the wrap of uwTick
  constexpr SimDuration kMarkerOverhead = microseconds(5);
  for (unsigned k = 0; k < 3; ++k) {
    SCOPED_TRACE(steps[k].marker);
    EXPECT_EQ(result_word(run, 3 * k), steps[k].requested);
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFE00 to 0x1E9 gives 0x3E9, 1001
    // ticks.
    const std::uint32_t ticks = result_word(run, 3 * k + 2) - result_word(run, 3 * k + 1);
    EXPECT_GE(ticks, steps[k].requested + 1);
    EXPECT_LE(ticks, steps[k].requested + 2);
    const SimDuration lasted = high_time(run, steps[k].marker);
    EXPECT_GT(lasted, milliseconds(steps[k].requested)) << "HAL_Delay(0) still waits for the next tick";
    EXPECT_LE(lasted, milliseconds(steps[k].requested + 1) + kMarkerOverhead);
  }
  EXPECT_GE(result_word(run, 7), 0xFFFFFE00u) << "the third delay began before the wrap of uwTick";
  // Even a start at 0xFFFFFFFF plus the 1002 ticks allowed above ends at 1001, below 0x400.
  EXPECT_LT(result_word(run, 8), 0x400u) << "and ended after it";
}

TEST(Skeleton, SbrkStartsAtEndRefusesPastTheStackAndThenGrantsLess) {
  ProgramRun run = ProgramRun::test_image("sbrk_probe");
  run.run_until(milliseconds(100));
  ASSERT_EQ(result_word(run, 7), kDone);
  const auto end = run.image().symbol("end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(result_word(run, 0), end->value);
  EXPECT_EQ(result_word(run, 1), end->value) << "first _sbrk(0)";
  EXPECT_EQ(result_word(run, 2), 0xFFFFFFFFu) << "refused";
  EXPECT_EQ(result_word(run, 3), 12u) << "ENOMEM";
  EXPECT_EQ(result_word(run, 4), end->value) << "break unchanged by the refusal";
  EXPECT_EQ(result_word(run, 5), end->value) << "smaller request granted";
  // `_sbrk` returns the old break, so the grant shows only in this later value, 64 bytes on.
  EXPECT_EQ(result_word(run, 6), end->value + 64);
}

TEST(Skeleton, ReturningFromCoreHandlersResumesTheInterruptedCode) {
  ProgramRun run = ProgramRun::test_image("handler_return_probe");
  run.run_until(milliseconds(100));
  ASSERT_EQ(result_word(run, 12), kDone);
  const char* names[] = {"NMI", "SVC", "PendSV", "DebugMonitor"};
  for (unsigned k = 0; k < 4; ++k) {
    SCOPED_TRACE(names[k]);
    // Three words per handler; the first two pass at zero, so only the third fails if the probe
    // never wrote them.
    EXPECT_EQ(result_word(run, 3 * k), 0u) << "registers changed across the exception";
    EXPECT_EQ(result_word(run, 3 * k + 1), 0u) << "exception not taken";
    EXPECT_EQ(result_word(run, 3 * k + 2), 1u) << "execution did not come back";
  }
  EXPECT_FALSE(run.chip().cpu.stuck());
}

}  // namespace
}  // namespace vboard::testing
