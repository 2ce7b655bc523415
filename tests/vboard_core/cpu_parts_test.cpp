// The CPU's small pieces on their own: Thumb predicates, the idle-loop
// detector and the cycles-to-time anchor.
#include <gtest/gtest.h>

#include "cpu/cycle_clock.h"
#include "cpu/idle_detector.h"
#include "cpu/thumb.h"

namespace vboard {
namespace {

struct EncodingCase {
  std::uint16_t first;
  unsigned length;
  unsigned it_size;  // 0: not an IT
  bool sleeps;
  bool may_unmask;
};

TEST(Thumb, PredicatesOnKnownEncodings) {
  const EncodingCase cases[] = {
      {0x2001, 2, 0, false, false},  // movs r0, #1
      {0xE7FE, 2, 0, false, false},  // b .
      {0xBF00, 2, 0, false, false},  // nop (hint, not IT)
      {0xBF08, 2, 1, false, false},  // it eq
      {0xBF0C, 2, 2, false, false},  // ite eq
      {0xBF1A, 2, 3, false, false},  // itte ne ... (mask 1010)
      {0xBF01, 2, 4, false, false},  // itttt eq (mask 0001)
      {0xBF30, 2, 0, true, false},   // wfi
      {0xBF20, 2, 0, true, false},   // wfe
      {0xB662, 2, 0, false, true},   // cpsie i
      {0xB661, 2, 0, false, true},   // cpsie f
      {0xB663, 2, 0, false, true},   // cpsie if
      {0xB672, 2, 0, false, false},  // cpsid i
      {0xF380, 4, 0, false, true},   // msr <sysreg>, r0
      {0xF3EF, 4, 0, false, false},  // mrs r?, <sysreg>
      {0xE840, 4, 0, false, false},  // tt (32-bit)
      {0xF000, 4, 0, false, false},  // bl (first half)
      {0xE800, 4, 0, false, false},  // 0b11101 starts a 32-bit instruction
      {0xE000, 2, 0, false, false},  // b (16-bit)
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first);
    EXPECT_EQ(thumb::length(c.first), c.length);
    EXPECT_EQ(thumb::is_it(c.first), c.it_size != 0);
    if (c.it_size != 0) {
      EXPECT_EQ(thumb::it_block_size(c.first), c.it_size);
    }
    EXPECT_EQ(thumb::is_wfi(c.first) || thumb::is_wfe(c.first), c.sleeps);
    EXPECT_EQ(thumb::may_unmask(c.first), c.may_unmask);
  }
  EXPECT_TRUE(thumb::is_branch_to_self(0xE7FE));
  EXPECT_FALSE(thumb::is_branch_to_self(0xE7FD));
}

IdleDetector::Registers regs_with(std::uint32_t r0) {
  IdleDetector::Registers r{};
  r[0] = r0;
  return r;
}

TEST(IdleDetector, SameRegistersTwiceWithNothingChangedIsALoop) {
  IdleDetector d;
  int reads = 0;
  auto read = [&] {
    ++reads;
    return regs_with(7);
  };
  EXPECT_FALSE(d.at_loop_head(0x100, 10, 5, read));
  EXPECT_EQ(reads, 0) << "a first visit reads no registers";
  EXPECT_FALSE(d.at_loop_head(0x100, 14, 7, read));
  const auto loop = d.at_loop_head(0x100, 18, 9, read);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->pc, 0x100u);
  EXPECT_EQ(loop->cycles, 4u);
  EXPECT_EQ(loop->instructions, 2u);
  EXPECT_FALSE(d.at_loop_head(0x100, 22, 11, read)) << "found once until something changes";
  d.invalidate();
  EXPECT_FALSE(d.at_loop_head(0x100, 26, 13, read));
  EXPECT_FALSE(d.at_loop_head(0x100, 30, 15, read));
  EXPECT_TRUE(d.at_loop_head(0x100, 34, 17, read));
}

TEST(IdleDetector, ChangesInBetweenAreNotALoop) {
  IdleDetector d;
  std::uint32_t r0 = 0;
  auto counting = [&] { return regs_with(r0++); };
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(d.at_loop_head(0x200, 4u * i, 2u * i, counting)) << "registers change";

  auto same = [] { return regs_with(1); };
  for (int i = 0; i < 10; ++i) {
    d.invalidate();  // a store, an event...
    EXPECT_FALSE(d.at_loop_head(0x200, 4u * i, 2u * i, same)) << "memory or time changed";
  }
  // Two heads sharing a slot push each other out.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(d.at_loop_head(0x300, 8u * i, 4u * i, same));
    EXPECT_FALSE(d.at_loop_head(0x300 + 2 * 64, 8u * i + 4, 4u * i + 2, same));
  }
}

TEST(CycleClock, CyclesToTimeAcrossPeriodChanges) {
  CycleClock clock{125, 1000};  // 8 MHz in 1 ns quanta... any period will do
  EXPECT_EQ(clock.time_at(0), 1000);
  EXPECT_EQ(clock.time_at(8), 2000);
  EXPECT_EQ(clock.cycles_reaching(1000, 0), 0u);
  EXPECT_EQ(clock.cycles_reaching(1001, 0), 1u) << "rounds up to the first cycle at or past";
  EXPECT_EQ(clock.cycles_reaching(1125, 0), 1u);
  EXPECT_EQ(clock.cycles_reaching(500, 3), 3u) << "never before now";
  EXPECT_EQ(clock.cycles_reaching(kNever, 3), CycleClock::kNeverCycles);

  clock.set_period(10, 8);  // faster from cycle 8 (time 2000) on
  EXPECT_EQ(clock.time_at(8), 2000);
  EXPECT_EQ(clock.time_at(18), 2100);
  EXPECT_EQ(clock.cycles_reaching(2095, 10), 18u);
  clock.anchor(5000, 18);  // time went on while the core did not run
  EXPECT_EQ(clock.time_at(19), 5010);
  clock.set_period(0, 19);
  EXPECT_EQ(clock.period(), 1) << "never a zero period";
}

}  // namespace
}  // namespace vboard
