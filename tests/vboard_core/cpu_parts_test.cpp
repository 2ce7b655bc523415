// The CPU's small pieces on their own: Thumb predicates, the idle-loop
// detector and the cycles-to-time anchor.
#include <gtest/gtest.h>

#include "cpu/cycle_clock.h"
#include "cpu/debug_points.h"
#include "cpu/idle_detector.h"
#include "cpu/loop_liveness.h"
#include "cpu/thumb.h"
#include "cpu/thumb_decode.h"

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

struct DecodeCase {
  const char* what;
  std::uint16_t first, second;
  thumb::Kind kind;
  thumb::Access access;
  unsigned cycles;
  bool immediate_branch;
  unsigned count;
  int offset;
};

TEST(ThumbDecode, KindsOperandsAndCosts) {
  using thumb::Access;
  using thumb::Kind;
  const DecodeCase cases[] = {
      {"adds r1, #1", 0x3101, 0, Kind::Plain, Access::None, 1, false, 0, 0},
      {"ldr r1, [r0]", 0x6801, 0, Kind::Plain, Access::Load, 2, false, 0, 0},
      {"str r1, [r0, r2]", 0x5081, 0, Kind::Plain, Access::Store, 2, false, 0, 0},
      {"ldrsh r1, [r0, r2]", 0x5E81, 0, Kind::Plain, Access::Load, 2, false, 0, 0},
      {"ldr r1, [pc, #4]", 0x4901, 0, Kind::Plain, Access::LiteralLoad, 2, false, 0, 4},
      {"ldr r1, [sp, #4]", 0x9901, 0, Kind::Plain, Access::Load, 2, false, 0, 4},
      {"ldr.w r1, [pc, #8]", 0xF8DF, 0x1008, Kind::Plain, Access::LiteralLoad, 2, false, 0, 0},
      {"strb.w r1, [r2, #1]", 0xF882, 0x1001, Kind::Plain, Access::Store, 2, false, 0, 1},
      {"ldrh r1, [r0, #6]", 0x88C1, 0, Kind::Plain, Access::Load, 2, false, 0, 6},
      {"ldr.w r1, [r0, #-8]", 0xF850, 0x1C08, Kind::Plain, Access::Load, 2, false, 0, -8},
      {"push {r4-r7, lr}", 0xB5F0, 0, Kind::Multiple, Access::None, 6, false, 5, -20},
      {"pop {r4, pc}", 0xBD10, 0, Kind::Multiple, Access::None, 3, false, 2, 0},
      {"ldmia r0!, {r1-r3}", 0xC80E, 0, Kind::Multiple, Access::None, 4, false, 3, 0},
      {"push.w {r4-r11, lr}", 0xE92D, 0x4FF0, Kind::Multiple, Access::None, 10, false, 9, -36},
      {"ldmdb r0, {r1, r2}", 0xE910, 0x0006, Kind::Multiple, Access::None, 3, false, 2, -8},
      {"ldrd r2, r3, [r0, #8]", 0xE9D0, 0x2302, Kind::Dual, Access::None, 3, false, 2, 8},
      {"strd r2, r3, [r0, #-8]", 0xE940, 0x2302, Kind::Dual, Access::None, 3, false, 2, -8},
      {"ldrex r2, [r0, #4]", 0xE850, 0x2F01, Kind::Exclusive, Access::None, 2, false, 1, 4},
      {"udiv r2, r0, r1", 0xFBB0, 0xF2F1, Kind::Divide, Access::None, 2, false, 0, 0},
      {"mla r1, r2, r3, r4", 0xFB02, 0x4103, Kind::Plain, Access::None, 2, false, 0, 0},
      {"mul r1, r2, r3", 0xFB02, 0xF103, Kind::Plain, Access::None, 1, false, 0, 0},
      {"umlal r1, r2, r3, r4", 0xFBE3, 0x1204, Kind::Plain, Access::None, 4, false, 0, 0},
      {"b", 0xE7FE, 0, Kind::Plain, Access::None, 1, true, 0, 0},
      {"bne", 0xD1FE, 0, Kind::Plain, Access::None, 1, true, 0, 0},
      {"svc", 0xDF00, 0, Kind::Plain, Access::None, 1, false, 0, 0},
      {"cbz r0", 0xB100, 0, Kind::Plain, Access::None, 1, true, 0, 0},
      {"bl", 0xF000, 0xF800, Kind::Plain, Access::None, 1, true, 0, 0},
      {"b.w", 0xF000, 0xB800, Kind::Plain, Access::None, 1, true, 0, 0},
      {"beq.w", 0xF000, 0x8000, Kind::Plain, Access::None, 1, true, 0, 0},
      {"dsb (not a branch)", 0xF3BF, 0x8F4F, Kind::Plain, Access::None, 1, false, 0, 0},
      {"bx lr", 0x4770, 0, Kind::Plain, Access::None, 1, false, 0, 0},
      {"tbb [r0, r1]", 0xE8D0, 0xF001, Kind::Plain, Access::None, 2, false, 0, 0},
      {"msr primask, r0", 0xF380, 0x8810, Kind::MayUnmask, Access::None, 1, false, 0, 0},
      {"ite eq", 0xBF0C, 0, Kind::It, Access::None, 1, false, 2, 0},
      {"wfi", 0xBF30, 0, Kind::Sleep, Access::None, 1, false, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const thumb::Instruction i = thumb::decode(c.first, c.second);
    EXPECT_EQ(i.kind, c.kind);
    EXPECT_EQ(i.access, c.access);
    EXPECT_EQ(i.cycles, c.cycles);
    EXPECT_EQ(i.immediate_branch, c.immediate_branch);
    EXPECT_EQ(i.length, thumb::length(c.first));
    if (c.kind == Kind::Multiple || c.kind == Kind::Dual || c.kind == Kind::Exclusive || c.kind == Kind::It) {
      EXPECT_EQ(i.count, c.count);
    }
    EXPECT_EQ(i.offset, c.offset);
  }
}

// The instructions a handler returns with, as the core catches them before
// they run; other writes to PC are left to Unicorn.
TEST(ThumbDecode, WritesOfExcReturnToPc) {
  using thumb::PcWrite;
  struct Case {
    const char* what;
    std::uint16_t first, second;
    PcWrite pc_write;
    unsigned rm, registers;
  };
  const Case cases[] = {
      {"bx lr", 0x4770, 0, PcWrite::BranchRegister, 14, 0},
      {"bx r3", 0x4718, 0, PcWrite::BranchRegister, 3, 0},
      {"blx r3 (links)", 0x4798, 0, PcWrite::None, 0, 0},
      {"pop {pc}", 0xBD00, 0, PcWrite::Pop, 0, 0x8000},
      {"pop {r0, r4, r7, pc}", 0xBD91, 0, PcWrite::Pop, 0, 0x8091},
      {"pop {r4} (no pc)", 0xBC10, 0, PcWrite::None, 0, 0},
      {"pop.w {r4-r11, pc}", 0xE8BD, 0x8FF0, PcWrite::Pop, 0, 0x8FF0},
      {"pop.w {r4, lr, pc}", 0xE8BD, 0xC010, PcWrite::Pop, 0, 0xC010},
      {"pop.w {r4, lr} (no pc)", 0xE8BD, 0x4010, PcWrite::None, 0, 0},
      {"ldmia r0!, {r4, pc} (not sp)", 0xE8B0, 0x8010, PcWrite::None, 0, 0},
      {"stmia sp!, {r4, pc} (a store)", 0xE8AD, 0x8010, PcWrite::None, 0, 0},
      {"mov pc, lr", 0x46F7, 0, PcWrite::None, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const thumb::Instruction i = thumb::decode(c.first, c.second);
    EXPECT_EQ(i.pc_write, c.pc_write);
    if (c.pc_write == PcWrite::BranchRegister) {
      EXPECT_EQ(i.rm, c.rm);
    }
    if (c.pc_write == PcWrite::Pop) {
      EXPECT_EQ(i.registers, c.registers);
    }
  }
}

// Which instructions write memory, and what a multiple store writes: the
// core checks them itself while it makes sure a loop is idle.
TEST(ThumbDecode, StoresAndTheirRegisterLists) {
  struct Case {
    const char* what;
    std::uint16_t first, second;
    bool stores;
    unsigned registers;
  };
  const Case cases[] = {
      {"str r1, [r0]", 0x6001, 0, true, 0},
      {"strb r1, [r0, r2]", 0x5481, 0, true, 0},
      {"str r1, [sp, #4]", 0x9101, 0, true, 0},
      {"str.w r1, [r2, #-4]!", 0xF842, 0x1D04, true, 0},
      {"ldr r1, [r0]", 0x6801, 0, false, 0},
      {"push {r4, lr}", 0xB510, 0, true, 0x4010},
      {"pop {r4, pc}", 0xBD10, 0, false, 0x8010},
      {"stmia r0!, {r1, r2}", 0xC006, 0, true, 0x0006},
      {"ldmia r0!, {r1, r2}", 0xC806, 0, false, 0x0006},
      {"push.w {r4-r11, lr}", 0xE92D, 0x4FF0, true, 0x4FF0},
      {"stm.w r0, {r1, r2}", 0xE880, 0x0006, true, 0x0006},
      {"ldmdb r0, {r1, r2}", 0xE910, 0x0006, false, 0x0006},
      {"strd r2, r3, [r0, #8]", 0xE9C0, 0x2302, true, 0},
      {"ldrd r2, r3, [r0, #8]", 0xE9D0, 0x2302, false, 0},
      {"strex r2, r1, [r0]", 0xE840, 0x1200, true, 0},
      {"ldrex r2, [r0]", 0xE850, 0x2F00, false, 0},
      {"strexb r2, r1, [r0]", 0xE8C0, 0x1F42, true, 0},
      {"cpsid i", 0xB672, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const thumb::Instruction i = thumb::decode(c.first, c.second);
    EXPECT_EQ(i.stores, c.stores);
    if (i.kind == thumb::Kind::Multiple) {
      EXPECT_EQ(i.registers, c.registers);
    }
  }
}

TEST(ThumbDecode, SingleTransfersTheirSizeAndAddress) {
  struct Case {
    const char* what;
    std::uint16_t first, second;
    unsigned size, rn;
    bool register_offset;
    unsigned rm, shift;
  };
  const Case cases[] = {
      {"str r1, [r0, #4]", 0x6041, 0, 4, 0, false, 0, 0},
      {"strh r1, [r0, #2]", 0x8041, 0, 2, 0, false, 0, 0},
      {"ldrb r1, [r0, #3]", 0x78C1, 0, 1, 0, false, 0, 0},
      {"ldrsh r1, [r0, r2]", 0x5E81, 0, 2, 0, true, 2, 0},
      {"ldr.w r1, [r0, r2, lsl #2]", 0xF850, 0x1022, 4, 0, true, 2, 2},
      {"strh.w r1, [r3], #2 (post-indexed)", 0xF823, 0x1B02, 2, 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const thumb::Instruction i = thumb::decode(c.first, c.second);
    EXPECT_EQ(i.size, c.size);
    EXPECT_EQ(i.rn, c.rn);
    EXPECT_EQ(i.register_offset, c.register_offset);
    if (c.register_offset) {
      EXPECT_EQ(i.rm, c.rm);
      EXPECT_EQ(i.shift, c.shift);
    }
  }
  EXPECT_EQ(thumb::decode(0xF823, 0x1B02).offset, 0) << "post-indexed: the address is Rn";
}

TEST(ThumbDecode, DivideCyclesFollowTheQuotientLength) {
  EXPECT_EQ(thumb::divide_cycles(7, 0, false), 2u);
  EXPECT_EQ(thumb::divide_cycles(3, 7, false), 2u) << "quotient 0";
  EXPECT_EQ(thumb::divide_cycles(7, 7, false), 3u) << "one quotient bit";
  EXPECT_EQ(thumb::divide_cycles(100, 7, false), 4u) << "five bits";
  EXPECT_EQ(thumb::divide_cycles(0xFFFFFFFF, 1, false), 12u) << "32 bits: the table's longest";
  EXPECT_EQ(thumb::divide_cycles(0xFFFFFF9C, 7, true), 4u) << "-100 / 7 by magnitude";
  EXPECT_EQ(thumb::divide_cycles(0xFFFFFF9C, 7, false), 12u) << "the same bits unsigned";
}

IdleDetector::Registers regs_with(std::uint32_t r0) {
  IdleDetector::Registers r{};
  r[0] = r0;
  return r;
}

// How often the detector reads the registers (its cost, not what the board
// does) is counted in benchmarks/vboard_bench.cpp (BM_idle_detector_*); these
// tests hold what a run shows: which loops are found, when, and with what
// iteration, since the core skips time by it.

TEST(IdleDetector, SameRegistersTwiceWithNothingChangedIsALoop) {
  IdleDetector d;
  auto read = [] { return regs_with(7); };
  EXPECT_FALSE(d.at_loop_head(0x100, 10, 5, 0, 0, read));
  EXPECT_FALSE(d.at_loop_head(0x100, 14, 7, 0, 0, read));
  const auto loop = d.at_loop_head(0x100, 18, 9, 0, 0, read);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->pc, 0x100u);
  EXPECT_EQ(loop->cycles, 4u);
  EXPECT_EQ(loop->instructions, 2u);
  EXPECT_FALSE(d.at_loop_head(0x100, 22, 11, 0, 0, read)) << "found once until something changes";
  d.invalidate();
  // Found before: found again at the second visit.
  EXPECT_FALSE(d.at_loop_head(0x100, 26, 13, 0, 0, read));
  const auto again = d.at_loop_head(0x100, 30, 15, 0, 0, read);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cycles, 4u);
}

// After an invalidation a head found before is compared from its first
// visit, but that visit may have been reached another way (another path,
// a different pipeline state): only an iteration between two visits reached
// alike counts.
TEST(IdleDetector, EqualIterationsNeedHeadsReachedAlike) {
  IdleDetector d;
  auto read = [] { return regs_with(7); };
  EXPECT_FALSE(d.at_loop_head(0x100, 10, 5, 1, 0, read));
  EXPECT_FALSE(d.at_loop_head(0x100, 14, 7, 1, 0, read));
  ASSERT_TRUE(d.at_loop_head(0x100, 18, 9, 1, 0, read));
  d.invalidate();
  EXPECT_FALSE(d.at_loop_head(0x100, 25, 12, 2, 0, read)) << "reached by a different way";
  EXPECT_FALSE(d.at_loop_head(0x100, 30, 15, 1, 0, read)) << "timing differs from the visit before";
  const auto loop = d.at_loop_head(0x100, 34, 17, 1, 0, read);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->cycles, 4u) << "measured between the two visits reached alike";
}

TEST(IdleDetector, ChangesInBetweenAreNotALoop) {
  IdleDetector d;
  std::uint32_t r0 = 0;
  auto counting = [&] { return regs_with(r0++); };
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(d.at_loop_head(0x200, 4u * i, 2u * i, 0, 0, counting)) << "registers change";

  auto same = [] { return regs_with(1); };
  for (int i = 0; i < 10; ++i) {
    d.invalidate();  // a store, an event...
    EXPECT_FALSE(d.at_loop_head(0x200, 4u * i, 2u * i, 0, 0, same)) << "memory or time changed";
  }
  // Two heads sharing a slot push each other out.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(d.at_loop_head(0x300, 8u * i, 4u * i, 0, 0, same));
    EXPECT_FALSE(d.at_loop_head(0x300 + 2 * 64, 8u * i + 4, 4u * i + 2, 0, 0, same));
  }
}

// A head whose iterations keep differing, by their registers or by a store
// that changes memory (a counted wait), is never a loop, however long it
// runs; once its iterations stop differing it is found within a bounded
// number of visits, and after an interrupt found again at once.
TEST(IdleDetector, HeadsThatKeepDifferingAreNoLoopAndAreFoundSoonOnceTheyStop) {
  for (const bool by_store : {false, true}) {
    SCOPED_TRACE(by_store ? "a store changes memory" : "registers change");
    IdleDetector d;
    std::uint32_t r0 = 0;
    bool counting = true;
    auto read = [&] { return regs_with(counting && !by_store ? r0++ : 1); };
    std::uint64_t cycles = 0;
    auto visit = [&] {
      cycles += 4;
      const auto loop = d.at_loop_head(0x400, cycles, cycles / 2, 0, 0, read);
      if (by_store && counting && d.verifying()) d.store_changed();
      return loop;
    };
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(visit()) << "visit " << i;

    counting = false;
    int visits = 1;
    while (!visit()) ASSERT_LT(++visits, 40) << "not found within a bounded number of visits";

    d.invalidate();
    EXPECT_FALSE(visit());
    EXPECT_TRUE(visit()) << "found again at once: the waits start over";
  }
}

// With only time gone on since (moved_on), a loop whose verified iteration
// made no register access is idle again at its first visit, when that visit
// is reached as before; one that made one,
// anything else in between (invalidate), another way of reaching it, or
// another head in its place, and it is looked at afresh.
TEST(IdleDetector, MovedOnKeepsLoopsThatReadNothingOfTheBus) {
  struct Case {
    const char* what;
    std::uint64_t bus_in_iteration;
    bool invalidated;
    std::uint64_t timing_after;
    bool pushed_out;
    bool found_at_once;
  };
  const Case cases[] = {
      {"reads RAM only", 0, false, 1, false, true},
      {"polls a register", 1, false, 1, false, false},
      {"an exception between", 0, true, 1, false, false},
      {"reached another way", 0, false, 2, false, false},
      {"another head took its slot", 0, false, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleDetector d;
    auto read = [] { return regs_with(3); };
    EXPECT_FALSE(d.at_loop_head(0x100, 10, 5, 1, 0, read));
    EXPECT_FALSE(d.at_loop_head(0x100, 14, 7, 1, 0, read));
    ASSERT_TRUE(d.at_loop_head(0x100, 18, 9, 1, c.bus_in_iteration, read));
    d.moved_on();
    if (c.invalidated) d.invalidate();
    if (c.pushed_out) {
      EXPECT_FALSE(d.at_loop_head(0x100 + 2 * 64, 20, 10, 1, 5, read));
    }
    const auto loop = d.at_loop_head(0x100, 22, 11, c.timing_after, 5, read);
    EXPECT_EQ(loop.has_value(), c.found_at_once);
    if (loop) {
      EXPECT_EQ(loop->cycles, 4u);
    } else {
      // Looked at afresh: found again within two more iterations, as they are.
      auto later = d.at_loop_head(0x100, 26, 13, c.timing_after, 5, read);
      if (!later) later = d.at_loop_head(0x100, 30, 15, c.timing_after, 5, read);
      ASSERT_TRUE(later);
      EXPECT_EQ(later->cycles, 4u);
    }
  }
}

// Two visits that differ only in what the loop overwrites before reading it
// are equal; one that differs in anything else is not. The overwritten part
// is asked once for the head, before its registers are first read.
TEST(IdleDetector, DifferencesInWhatTheLoopOverwritesDoNotCount) {
  constexpr std::uint32_t kR3 = 1u << 3, kZ = 1u << 30;
  struct Case {
    const char* what;
    int changed;            // register index; 15: xPSR
    std::uint32_t changes;  // bits that change between the visits
    bool found;
  };
  const Case cases[] = {
      {"r3, overwritten", 3, 0x10, true},
      {"Z, overwritten", 15, kZ, true},
      {"r0, read first", 0, 0x10, false},
      {"C, read first", 15, 1u << 29, false},
      {"the exception number", 15, 0x3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleDetector d;
    int asked = 0;
    auto overwritten = [&asked] {
      ++asked;
      return kR3 | kZ;
    };
    IdleDetector::Registers regs = regs_with(5);
    auto read = [&regs] { return regs; };
    EXPECT_FALSE(d.at_loop_head(0x100, 4, 2, 1, 0, read, false, overwritten));
    EXPECT_EQ(asked, 0) << "asked only once the registers are read";
    EXPECT_FALSE(d.at_loop_head(0x100, 10, 5, 1, 0, read, false, overwritten));
    regs[c.changed] ^= c.changes;
    const auto loop = d.at_loop_head(0x100, 16, 8, 1, 0, read, false, overwritten);
    EXPECT_EQ(loop.has_value(), c.found);
    EXPECT_EQ(asked, 1);
    if (!loop) continue;
    EXPECT_EQ(loop->cycles, 6u);
    // Found before: compared from the first visit after an interrupt, say.
    d.invalidate();
    EXPECT_FALSE(d.at_loop_head(0x100, 20, 10, 1, 0, read, false, overwritten));
    regs[c.changed] ^= c.changes;
    EXPECT_TRUE(d.at_loop_head(0x100, 26, 13, 1, 0, read, false, overwritten));
    EXPECT_EQ(asked, 1) << "kept for the head";
  }
}

// Two visits reached with different timing are equal where the detector is
// told what the iteration after costs: the loop is the one from the later
// visit, with its cost. Without that they are not.
TEST(IdleDetector, VisitsReachedOtherwiseAreRetimed) {
  auto read = [] { return regs_with(7); };
  IdleDetector d;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  auto retime = [&asked](std::uint64_t then, std::uint64_t now) {
    asked.emplace_back(then, now);
    return std::int64_t{-2};
  };
  EXPECT_FALSE(d.at_loop_head(0x100, 4, 2, 3, 0, read, false, 0u, retime));
  EXPECT_FALSE(d.at_loop_head(0x100, 10, 5, 3, 0, read, false, 0u, retime));
  const auto loop = d.at_loop_head(0x100, 19, 9, 4, 0, read, false, 0u, retime);
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->cycles, 7u) << "9 measured, 2 fewer reached as now";
  EXPECT_EQ(loop->instructions, 4u);
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 4}}));
  // Moved on: found again at once when reached as the later visit was;
  // reached otherwise, at the visit after.
  d.moved_on();
  const auto again = d.at_loop_head(0x100, 30, 15, 4, 0, read, false, 0u, retime);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cycles, 7u);
  d.moved_on();
  EXPECT_FALSE(d.at_loop_head(0x100, 40, 20, 3, 0, read, false, 0u, retime));
  const auto later = d.at_loop_head(0x100, 49, 24, 4, 0, read, false, 0u, retime);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->cycles, 7u);
  EXPECT_EQ(asked.size(), 2u);

  IdleDetector plain;
  EXPECT_FALSE(plain.at_loop_head(0x100, 4, 2, 3, 0, read));
  EXPECT_FALSE(plain.at_loop_head(0x100, 10, 5, 3, 0, read));
  EXPECT_FALSE(plain.at_loop_head(0x100, 19, 9, 4, 0, read)) << "no way to retime";
}

// What a loop overwrites before reading it, for loops as compilers write
// them and for what the analysis does not look into.
TEST(LoopLiveness, WhatAStraightLoopOverwritesFirst) {
  using namespace loop_liveness;
  constexpr std::uint32_t kHead = 0x08000100;
  constexpr std::uint32_t r1 = 1u << 1, r3 = 1u << 3;
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;  // from the head; 0 stands for the branch back to it
    std::uint16_t branch;             // b<c> or b, its offset filled in
    std::uint32_t overwritten;
  };
  const Case cases[] = {
      {"a tick wait: ldr r3, [r2]; subs r3, r3, r1; cmp r3, r0; bcc", {0x6813, 0x1A5B, 0x4283, 0}, 0xD300, r3 | kFlags},
      {"a flag poll: ldr r1, [r0]; lsls r1, r1, #31; bpl", {0x6801, 0x07C9, 0}, 0xD500, r1 | (kFlags & ~kV)},
      {"a count read first: adds r0, #1; ldr r1, [r2]; cmp r1, #0; beq", {0x3001, 0x6811, 0x2900, 0}, 0xD000,
       r1 | kFlags},
      {"adcs reads C: ldr r3, [r2]; adcs r3, r1; bne", {0x6813, 0x414B, 0}, 0xD100, r3 | kN | kZ | kV},
      {"lsls #0 keeps C: ldr r3, [r2]; lsls r3, r3, #0; bcs", {0x6813, 0x001B, 0}, 0xD200, r3 | kN | kZ},
      {"registers read before they are written: adds r1, r3; ldr r3, [r2]; b", {0x18C9, 0x6813, 0}, 0xE000, kFlags},
      {"a store: ldr r1, [r0]; str r1, [r2]; cmp r1, #1; bne", {0x6801, 0x6011, 0x2901, 0}, 0xD100, r1 | kFlags},
      {"a branch inside: ldr r1, [r0]; cbz; b", {0x6801, 0xB101, 0}, 0xE000, 0},
      {"a 32-bit load: ldr.w r1, [r0]; cmp r1, #0; beq", {0xF8D0, 0x1000, 0x2900, 0}, 0xD000, 0},
      {"an IT block: ldr r1, [r0]; it eq; moveq r1, #0; b", {0x6801, 0xBF08, 0x2100, 0}, 0xE000, 0},
      {"a branch before the head: ldr r1, [r0]; bne", {0x6801, 0xD1FC}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint16_t> code = c.code;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (code[i] != 0) continue;
      // Back to the head from here: the target is this address + 4 + 2 x imm.
      const std::int32_t imm = -static_cast<std::int32_t>(i) - 2;
      code[i] = c.branch | static_cast<std::uint16_t>(imm & ((c.branch & 0xF000) == 0xD000 ? 0xFF : 0x7FF));
    }
    auto fetch = [&code](std::uint32_t address) -> std::uint16_t {
      const std::size_t i = (address - kHead) / 2;
      return i < code.size() ? code[i] : 0xDE00;  // udf past the end
    };
    EXPECT_EQ(overwritten_first(kHead, fetch), c.overwritten);
  }
  // Longer than the analysis looks.
  std::vector<std::uint16_t> long_loop(kMostInstructions, 0x6801);  // ldr r1, [r0]
  long_loop.push_back(static_cast<std::uint16_t>(0xE000 | ((-static_cast<std::int32_t>(kMostInstructions) - 2) & 0x7FF)));
  EXPECT_EQ(overwritten_first(kHead, [&long_loop](std::uint32_t a) { return long_loop[(a - kHead) / 2]; }), 0u);
  long_loop.erase(long_loop.begin());
  long_loop.back() = static_cast<std::uint16_t>(0xE000 | ((-static_cast<std::int32_t>(kMostInstructions) - 1) & 0x7FF));
  EXPECT_EQ(overwritten_first(kHead, [&long_loop](std::uint32_t a) { return long_loop[(a - kHead) / 2]; }), 1u << 1)
      << "at the limit";
}

// Watchpoints of many lengths and kinds: an access hits exactly those that
// overlap it with a matching kind, whatever else is set or was removed.
TEST(DebugPoints, HitsAreTheOverlappingWatchpointsOfTheAccessKind) {
  DebugPoints d;
  d.add_watchpoint({0x20000100, 0x100, WatchAccess::Write});  // the longest
  d.add_watchpoint({0x20000180, 4, WatchAccess::Read});
  d.add_watchpoint({0x20000400, 1, WatchAccess::Any});
  d.add_watchpoint({0x20000400, 1, WatchAccess::Any});  // once
  EXPECT_TRUE(d.watches_reads());
  EXPECT_TRUE(d.watches_writes());
  struct Case {
    std::uint32_t address;
    unsigned size;
    WatchAccess access;
    bool hits;
  } cases[] = {
      {0x200000FC, 4, WatchAccess::Write, false}, {0x200000FD, 4, WatchAccess::Write, true},
      {0x200001FC, 4, WatchAccess::Write, true},  {0x20000200, 4, WatchAccess::Write, false},
      {0x20000182, 2, WatchAccess::Read, true},   {0x20000184, 4, WatchAccess::Read, false},
      {0x200003FD, 4, WatchAccess::Read, true},   {0x20000401, 4, WatchAccess::Read, false},
      {0xFFFFFFFC, 4, WatchAccess::Write, false}, {0x00000000, 4, WatchAccess::Read, false},
  };
  for (const Case& c : cases) EXPECT_EQ(d.hit(c.address, c.size, c.access).has_value(), c.hits) << std::hex << c.address;
  EXPECT_TRUE(d.remove_watchpoint({0x20000400, 1, WatchAccess::Any}));
  EXPECT_FALSE(d.remove_watchpoint({0x20000400, 1, WatchAccess::Any}));
  EXPECT_TRUE(d.remove_watchpoint({0x20000100, 0x100, WatchAccess::Write}));
  EXPECT_FALSE(d.watches_writes());
  EXPECT_FALSE(d.hit(0x200001FC, 4, WatchAccess::Write)) << "the longest is gone";
  EXPECT_TRUE(d.hit(0x20000183, 1, WatchAccess::Read));
  d.add_breakpoint(0x08000101);
  EXPECT_TRUE(d.breakpoint_at(0x08000100));
  EXPECT_TRUE(d.remove_breakpoint(0x08000100));
  EXPECT_FALSE(d.any_breakpoint());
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
