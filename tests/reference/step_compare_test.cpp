// The comparison itself on instructions whose outcome is known: the engines
// agree on plain ones, and each departure of Unicorn is excused by its rule
// and by nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/registers.h"
#include "cpu/memory_map.h"
#include "random_program.h"

namespace {

using namespace vboard;
using namespace vboard::memory_map;

constexpr std::uint32_t kAt = kFlashBase + 0x200;
constexpr std::uint32_t kData = kRamBase + 0x400;

// `code` alone in flash at kAt, and a state about to run it from the main
// stack.
ThumbState load(reference::StepComparer& comparer, const std::vector<std::uint16_t>& code, bool divide_trap) {
  std::memset(comparer.core().flash(), 0, kFlashSize);
  for (std::size_t i = 0; i < code.size(); ++i)
    std::memcpy(comparer.core().flash() + (kAt - kFlashBase) + 2 * i, &code[i], 2);
  comparer.core().code_changed(kFlashBase, kFlashSize);
  comparer.flash_changed();
  comparer.set_traps(false, divide_trap);
  ThumbState s;
  s.r[13] = s.msp = kRamBase + kRamSize - 0x100;
  s.r[15] = kAt;
  return s;
}

struct Case {
  const char* what;
  std::vector<std::uint16_t> code;
  std::uint32_t r0, r1, r2, r3;
  bool divide_trap;
  bool faults;          // on the core: where the architecture says it must
  const char* excused;  // a part of the rule, or "" when nothing is excused
};

TEST(StepCompare, PlainInstructionsAgreeAndUnicornsDeparturesAreExcusedByTheirRule) {
  const Case cases[] = {
      {"adds r0, r1, r2 (carry and overflow)", {0x1888}, 0, 0x7FFFFFFF, 0x80000001, 0, false, false, ""},
      {"str r0, [r3]", {0x6018}, 0x12345678, 0, 0, kData, false, false, ""},
      {"ldr r0, [r3] from a peripheral", {0x6818}, 0, 0, 0, kPeriphBase + 0x10800, false, false, ""},
      {"ldrh r0, [r3, #2] from RAM", {0x8858}, 0, 0, 0, kData, false, false, ""},
      {"ldm r0!, {r1, r2} unaligned", {0xC806}, kData + 2, 0, 0, 0, false, true, "A3.2.1"},
      {"sdiv r0, r1, r2 by zero with DIV_0_TRP", {0xFB91, 0xF0F2}, 0, 7, 0, 0, true, true, "DIV_0_TRP"},
      {"sdiv r0, r1, r2 by zero without", {0xFB91, 0xF0F2}, 5, 7, 0, 0, false, false, ""},
      {"uxtah r0, r1, r2 (DSP extension)", {0xFA11, 0xF082}, 0, 1, 2, 0, false, true, "DSP"},
      {"mov sp, r0 with bits 1-0 set", {0x4685}, kData + 0x103, 0, 0, 0, false, false, "SP bits 1-0"},
      // Near the excused encodings, but allowed: run alike, nothing excused.
      {"sxtb.w r0, r1", {0xFA4F, 0xF081}, 0, 0x80, 0, 0, false, false, ""},
      {"add.w sp, sp, #8", {0xF10D, 0x0D08}, 0, 0, 0, 0, false, false, ""},
      {"ldrd r1, r2, [r3, #8]", {0xE9D3, 0x1202}, 0, 0, 0, kData, false, false, ""},
      {"orr r0, r1, #0x00ff00ff", {0xF041, 0x10FF}, 0, 0x100, 0, 0, false, false, ""},
      // UNPREDICTABLE and UNDEFINED encodings Unicorn runs.
      {"movt pc, #0", {0xF2C0, 0x0F00}, 0, 0, 0, 0, false, true, "Rd = PC"},
      {"bics pc, r7, r8, lsl #13 (not a compare form)", {0xEA37, 0x3F48}, 0, 0, 0, 0, false, true, "Rd = PC"},
      {"ldrd r1, r1, [r3]", {0xE9D3, 0x1100}, 0, 0, 0, kData, false, true, "one register loaded twice"},
      {"strd r3, r2, [r3], #8 (writeback onto Rt)", {0xE8E3, 0x3202}, 0, 0, 0, kData, false, true,
       "writeback onto Rt"},
      {"orr r0, r1, #0x00000000 replicated", {0xF041, 0x1000}, 0, 0, 0, 0, false, true, "zero byte"},
      {"setend be", {0xB658}, 0, 0, 0, 0, false, true, "setend"},
      {"str r0, [pc, #4]", {0xF8CF, 0x0004}, 0, 0, 0, 0, false, true, "Rn = PC"},
  };
  auto comparer = reference::make_comparer();
  for (const Case& c : cases) {
    ThumbState s = load(comparer, c.code, c.divide_trap);
    s.r[0] = c.r0;
    s.r[1] = c.r1;
    s.r[2] = c.r2;
    s.r[3] = c.r3;
    const auto o = comparer.step(s);
    EXPECT_EQ(o.difference, "") << c.what;
    // The core faults exactly where the architecture says it must.
    EXPECT_EQ(o.core.outcome == vboard::Outcome::Fault, c.faults) << c.what;
    if (!c.faults) {
      EXPECT_EQ(o.unicorn.end, reference::RefEnd::Completed) << c.what;
    }
    if (*c.excused == 0) {
      EXPECT_EQ(o.excused, "") << c.what;
    } else {
      EXPECT_NE(o.excused.find(c.excused), std::string::npos) << c.what << ": excused as \"" << o.excused << "\"";
    }
  }
}

// An IT and each instruction of its block, with the block's condition
// passing and failing: the engines agree at every step; a skipped
// instruction changes nothing but the IT state, and bkpt stops whatever the
// condition (it is unconditional).
TEST(StepCompare, AnItBlockAgreesInstructionByInstruction) {
  struct Block {
    const char* what;
    std::uint32_t flags;
    std::vector<std::uint16_t> code;  // 16-bit instructions, the IT first
    std::uint32_t r0;                 // after the block
    bool stops_at_bkpt;
  };
  const Block blocks[] = {
      {"ite eq; adds r0, r1, r2; subs r0, r1, r2 with Z set", 0x40000000, {0xBF0C, 0x1888, 0x1A88}, 5, false},
      {"ite eq; adds r0, r1, r2; subs r0, r1, r2 with Z clear", 0, {0xBF0C, 0x1888, 0x1A88}, 1, false},
      {"itt ne; movs r0, #9; bkpt #1 with Z set", 0x40000000, {0xBF1C, 0x2009, 0xBE01}, 0, true},
  };
  auto comparer = reference::make_comparer();
  for (const Block& b : blocks) {
    ThumbState s = load(comparer, b.code, false);
    s.r[1] = 3;
    s.r[2] = 2;
    s.xpsr = b.flags | 1u << 24;
    reference::StepComparer::Outcome o;
    for (std::size_t i = 0; i < b.code.size(); ++i) {
      o = comparer.step(s);
      EXPECT_EQ(o.difference, "") << b.what << ", instruction " << i;
      EXPECT_EQ(o.excused, "") << b.what << ", instruction " << i;
      s = comparer.core().state();
      if (o.core.outcome != vboard::Outcome::Completed) break;
      EXPECT_EQ(s.xpsr & 0xF0000000u, b.flags) << b.what << ": the flags stay inside the block";
    }
    EXPECT_EQ(s.r[0], b.r0) << b.what;
    EXPECT_EQ(o.core.outcome == vboard::Outcome::Bkpt, b.stops_at_bkpt) << b.what;
    if (!b.stops_at_bkpt) {
      EXPECT_EQ(s.xpsr & xpsr::kIt, 0u) << b.what << ": the block is over";
    }
  }
}

}  // namespace
