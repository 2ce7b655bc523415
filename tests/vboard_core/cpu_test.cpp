// The Cortex-M3 core on hand-encoded Thumb-2 snippets: the traps,
// exception entry and return, pre-emption, svc, faults, slicing and
// fast-forward.
#include "cpu/cortex_m3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <memory>
#include <string>
#include <set>
#include <tuple>
#include <vector>

#include "bus/bus.h"
#include "common/diagnostics.h"
#include "core_fakes.h"
#include "cpu/flash_timing.h"
#include "image/elf_image.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

using test::Thumb;
constexpr int r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, r5 = 5, r6 = 6, r7 = 7, r8 = 8, r11 = 11, r12 = 12, lr = 14;
constexpr std::uint16_t kLr = 1u << 8, kPc = 1u << 8;

constexpr std::uint32_t kIcsr = 0xE000ED04, kAircr = 0xE000ED0C, kShcsr = 0xE000ED24;
constexpr std::uint32_t kIser = 0xE000E100, kIspr = 0xE000E200, kIpr = 0xE000E400;
constexpr std::uint32_t kSysTick = 0xE000E010;
constexpr std::uint32_t kPendsvset = 1u << 28;
constexpr std::uint32_t kHclk = 8'000'000;

// RAM the snippets use: a byte log with its write pointer, and result words.
constexpr std::uint32_t kLogPtr = 0x20000100;
constexpr std::uint32_t kLog = 0x20000104;
constexpr std::uint32_t kResult = 0x20000200;

struct Cpu : ::testing::Test {
  Scheduler scheduler;
  Diagnostics diagnostics;
  Bus bus{diagnostics};
  test::FakeClockTree clocks{kHclk};
  std::unique_ptr<CortexM3> cpu;
  std::array<std::uint32_t, 16 + 43> vectors{};
  Thumb code{0x08000200};
  std::uint32_t default_handler = 0;
  std::uint32_t initial_sp = 0x20004FFF;
  const SimDuration cycle = period_of(kHclk);

  Cpu() {
    default_handler = code.here();
    code.b_self();
    vectors.fill(default_handler | 1);
  }
  // Next code goes to the vector of `exception` (1 = reset).
  void handler(int exception) { vectors[exception] = code.here() | 1; }

  void log_byte(std::uint8_t id) {  // uses r0-r2
    code.li(r0, kLogPtr);
    code.ldr(r1, r0);
    code.movs(r2, id);
    code.strb(r2, r1);
    code.adds(r1, 1);
    code.str(r1, r0);
  }
  void store_word(std::uint32_t address, std::uint32_t value, int ra = r0, int rv = r1) {
    code.li(ra, address);
    code.li(rv, value);
    code.str(rv, ra);
  }
  void store_reg(int reg, std::uint32_t address, int ra = r3) {
    code.li(ra, address);
    code.str(reg, ra);
  }

  void boot(CpuOptions options = {}) {
    vectors[0] = initial_sp;
    std::vector<std::uint8_t> table;
    for (std::uint32_t w : vectors) {
      for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    std::vector<ElfSegment> segments;
    segments.push_back(ElfSegment{0x08000000, 0x08000000, static_cast<std::uint32_t>(table.size()), table});
    const auto bytes = code.bytes();
    segments.push_back(ElfSegment{code.origin(), code.origin(), static_cast<std::uint32_t>(bytes.size()), bytes});
    cpu = std::make_unique<CortexM3>(scheduler, bus, diagnostics, clocks, options);
    cpu->load(ElfImage::from_segments(segments, vectors[1]));
    cpu->write32(kLogPtr, kLog);
  }
  void run_cycles(std::uint64_t n) { cpu->run_until(scheduler.now() + n * cycle); }
  std::string log() const {
    std::string out;
    for (std::uint32_t a = kLog; a < cpu->read32(kLogPtr); ++a) out += static_cast<char>(cpu->read_memory(a, 1)[0]);
    return out;
  }
  std::size_t count(Diagnostics::Kind kind) const {
    std::size_t n = 0;
    for (const auto& r : diagnostics.reports()) n += r.kind == kind;
    return n;
  }
  std::string message(Diagnostics::Kind kind) const {
    for (const auto& r : diagnostics.reports()) {
      if (r.kind == kind) return r.message;
    }
    return "";
  }
};

TEST_F(Cpu, ResetTakesStackPointerWithLowBitsClearedAndResetVector) {
  handler(1);
  const std::uint32_t reset = code.here();
  code.b_self();
  boot();
  EXPECT_EQ(cpu->reg(Reg::Sp), 0x20004FFCu);
  EXPECT_EQ(cpu->reg(Reg::Pc), reset);
  EXPECT_EQ(cpu->reg(Reg::Xpsr), 1u << 24);
}

// Without the Cortex-M3 model the M-profile system registers are not there.
TEST_F(Cpu, MaskRegistersWorkAndBasepriKeepsFourBits) {
  handler(1);
  code.movs(r0, 1);
  code.msr(test::kSysPrimask, r0);
  code.mrs(r1, test::kSysPrimask);
  code.movs(r0, 0x45);
  code.msr(test::kSysBasepri, r0);
  code.mrs(r2, test::kSysBasepri);
  code.movs(r0, 1);
  code.msr(test::kSysFaultmask, r0);
  code.mrs(r3, test::kSysFaultmask);
  code.cpsie_i();
  code.mrs(r4, test::kSysPrimask);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  run_cycles(100);
  EXPECT_EQ(cpu->reg(Reg::Pc), end);
  EXPECT_EQ(cpu->reg(Reg::R1), 1u);
  EXPECT_EQ(cpu->reg(Reg::R2), 0x40u);
  EXPECT_EQ(cpu->reg(Reg::R3), 1u);
  EXPECT_EQ(cpu->reg(Reg::R4), 0u);
  EXPECT_TRUE(diagnostics.reports().empty()) << diagnostics.reports().front().message;
}

struct InstructionFaultCase {
  const char* name;
  std::vector<std::uint16_t> code;  // after r0 = target, r1 = r1
  std::uint32_t target;
  std::uint32_t cfsr;
  bool stacked_pc_is_target;  // else the faulting instruction
  unsigned faulting_index = 0;  // halfword of `code` where the faulting instruction starts
  std::uint32_t hfsr = Scb::kForced;
  std::uint32_t ccr = 0;
  std::uint32_t r1 = 0;
};

void PrintTo(const InstructionFaultCase& c, std::ostream* os) { *os << c.name; }

class InstructionFaults : public Cpu, public ::testing::WithParamInterface<InstructionFaultCase> {};

// The core is an ARMv7-M one: an ARMv8-M instruction (TT) is undefined; a
// branch into nothing is an instruction bus fault, not an exception return;
// the traps are raised before the instruction.
TEST_P(InstructionFaults, EndInHardFaultWithTheirCause) {
  const InstructionFaultCase& c = GetParam();
  handler(exc::HardFault);
  code.ldr_sp(r2, 24);
  store_reg(r2, kResult);
  code.ldr_sp(r2, 28);
  store_reg(r2, kResult + 4);
  code.b_self();
  handler(1);
  store_word(0xE000ED14, c.ccr);  // CCR
  code.li(r0, c.target);
  code.li(r1, c.r1);
  const std::uint32_t faulting = code.here() + 2 * c.faulting_index;
  for (std::uint16_t h : c.code) code.raw(h);
  code.b_self();
  boot();
  run_cycles(1000);
  EXPECT_TRUE(cpu->nvic().active(exc::HardFault));
  EXPECT_EQ(cpu->scb().cfsr(), c.cfsr);
  EXPECT_EQ(cpu->scb().hfsr(), c.hfsr);
  EXPECT_EQ(cpu->read32(kResult), c.stacked_pc_is_target ? c.target & ~1u : faulting);
  const bool arm_state = c.cfsr == Scb::kInvstate;
  EXPECT_EQ(cpu->read32(kResult + 4) & (1u << 24), arm_state ? 0u : 1u << 24) << "stacked Thumb bit";
  EXPECT_FALSE(cpu->locked_up());
}

constexpr std::uint32_t kDiv0Trp = 1u << 4;
constexpr std::uint32_t kUnalignTrp = 1u << 3;
constexpr std::uint32_t kOdd = 0x20000102;  // not word-aligned

INSTANTIATE_TEST_SUITE_P(
    Causes, InstructionFaults,
    ::testing::Values(InstructionFaultCase{"tt_is_armv8m_only", {0xE840, 0xF000}, 0, Scb::kUndefinstr, false},
                      InstructionFaultCase{"branch_to_unmapped", {0x4700}, 0x30000001, Scb::kIbuserr, true},
                      // Peripherals and the system region are execute-never.
                      InstructionFaultCase{"branch_to_registers", {0x4700}, 0x40000001, Scb::kIaccviol, true},
                      InstructionFaultCase{"branch_to_system_region", {0x4700}, 0xE0001001, Scb::kIaccviol, true},
                      InstructionFaultCase{"thread_branch_to_exc_return", {0x4700}, 0xFFFFFFF9, Scb::kIaccviol, true},
                      // Bit 0 of a branch target clear: ARM state.
                      InstructionFaultCase{"bx_to_arm_state", {0x4700}, 0x08000300, Scb::kInvstate, true},
                      InstructionFaultCase{"blx_to_arm_state", {0x4780}, 0x08000300, Scb::kInvstate, true},
                      InstructionFaultCase{"pop_pc_to_arm_state", {0xB401, 0xBD00}, 0x08000300, Scb::kInvstate, true},
                      InstructionFaultCase{"coprocessor", {0xEE00, 0x0A00}, 0, Scb::kNocp, false},
                      InstructionFaultCase{"ldm_unaligned", {0xC80C}, kOdd, Scb::kUnaligned, false},
                      InstructionFaultCase{"stm_unaligned", {0xC00C}, kOdd, Scb::kUnaligned, false},
                      InstructionFaultCase{"ldmdb_unaligned", {0xE910, 0x000C}, kOdd, Scb::kUnaligned, false},
                      InstructionFaultCase{"ldrd_unaligned", {0xE9D0, 0x2300}, kOdd, Scb::kUnaligned, false},
                      InstructionFaultCase{"strd_unaligned_offset", {0xE9C0, 0x2301}, 0x20000102, Scb::kUnaligned, false},
                      InstructionFaultCase{"ldrex_unaligned", {0xE850, 0x2F00}, kOdd, Scb::kUnaligned, false},
                      // With CCR.UNALIGN_TRP, single halfword and word accesses too.
                      InstructionFaultCase{"ldr_unaligned_with_trap", {0x6802}, kOdd, Scb::kUnaligned, false, 0,
                                           Scb::kForced, kUnalignTrp},
                      InstructionFaultCase{"strh_unaligned_with_trap", {0x8002}, 0x20000101, Scb::kUnaligned, false, 0,
                                           Scb::kForced, kUnalignTrp},
                      InstructionFaultCase{"ldr_register_offset_with_trap", {0x5842}, 0x20000100, Scb::kUnaligned,
                                           false, 0, Scb::kForced, kUnalignTrp, 2},
                      InstructionFaultCase{"udiv_by_zero_traps", {0xFBB0, 0xF2F1}, 7, Scb::kDivbyzero, false, 0,
                                           Scb::kForced, kDiv0Trp},
                      InstructionFaultCase{"sdiv_by_zero_traps", {0xFB90, 0xF2F1}, 7, Scb::kDivbyzero, false, 0,
                                           Scb::kForced, kDiv0Trp},
                      InstructionFaultCase{"bkpt_without_debugger", {0xBE00}, 0, 0, false, 0, Scb::kDebugevt}),
    [](const auto& info) { return std::string(info.param.name); });

// What the core allows: unaligned single loads and stores (without
// UNALIGN_TRP), a divide by zero without DIV_0_TRP (the result is 0), a
// skipped divide in an IT block, aligned multiple transfers.
// UNALIGN_TRP leaves bytes, aligned halfwords and words alone.
TEST_F(Cpu, AlignedAndByteAccessesDoNotTrap) {
  handler(1);
  store_word(0xE000ED14, kUnalignTrp);
  code.li(r0, kResult + 1);
  code.raw(0x7801);  // ldrb r1, [r0]
  code.raw(0x7001);  // strb r1, [r0]
  code.li(r0, kResult + 2);
  code.raw(0x8801);  // ldrh r1, [r0]
  code.li(r0, kResult + 4);
  code.raw(0x6801);  // ldr r1, [r0]
  code.movs(r6, 6);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  run_cycles(300);
  EXPECT_EQ(cpu->reg(Reg::Pc), end);
  EXPECT_EQ(cpu->scb().cfsr(), 0u);
}

TEST_F(Cpu, AllowedTransfersAndDividesRunWithoutAFault) {
  handler(1);
  code.li(r0, kResult + 1);
  code.li(r1, 0x11223344);
  code.str(r1, r0);          // unaligned word store
  code.ldr(r2, r0);
  code.li(r0, 7);
  code.movs(r1, 0);
  code.raw(0xFBB0);          // udiv r3, r0, r1
  code.raw(0xF3F1);
  store_word(0xE000ED14, kDiv0Trp, r4, r5);
  code.cmp(r1, 0);
  code.raw(0xBF18);          // it ne
  code.raw(0xFBB0);          // udivne r3, r0, r1: skipped
  code.raw(0xF3F1);
  code.li(r0, kResult + 8);
  code.raw(0xC806);          // ldmia r0!, {r1, r2}... aligned
  code.movs(r6, 6);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  run_cycles(300);
  EXPECT_EQ(cpu->reg(Reg::Pc), end);
  EXPECT_EQ(cpu->reg(Reg::R6), 6u);
  EXPECT_EQ(cpu->reg(Reg::R3), 0u);
  EXPECT_EQ(cpu->scb().cfsr(), 0u);
  EXPECT_FALSE(cpu->nvic().active(exc::HardFault));
}

TEST_F(Cpu, SlicesEndOnExactInstructionBoundaries) {
  // A counting loop run in uneven slices ends in the same state as in one
  // run, and every slice ends at the first instruction boundary at or past
  // the time it was given (the boundaries found by single steps).
  handler(1);
  code.movs(r0, 0);
  const std::uint32_t loop = code.here();
  code.adds(r0, 1);
  code.li(r1, kResult);
  code.str(r0, r1);
  code.b(loop);
  boot();
  std::vector<std::uint64_t> boundaries{0};
  {
    Scheduler s;
    Diagnostics d;
    Bus b{d};
    CortexM3 stepper(s, b, d, clocks);
    stepper.load(ElfImage::from_segments({ElfSegment{0x08000000, 0x08000000, 0x400, cpu->read_memory(0x08000000, 0x400)}}, 0));
    while (boundaries.back() < 1200) {
      stepper.step();
      boundaries.push_back(stepper.cycles());
    }
  }
  std::uint64_t done = 0;
  for (std::uint64_t step : {1, 2, 3, 5, 7, 11, 13, 1000, 17}) {
    run_cycles(step);
    done += step;
    const auto at = std::lower_bound(boundaries.begin(), boundaries.end(), done);
    ASSERT_NE(at, boundaries.end());
    EXPECT_EQ(cpu->cycles(), *at) << "after " << done << " cycles";
    EXPECT_EQ(cpu->instructions(), static_cast<std::uint64_t>(at - boundaries.begin()));
  }
  const std::uint32_t r0_sliced = cpu->reg(Reg::R0);
  const std::uint32_t pc_sliced = cpu->reg(Reg::Pc);
  Scheduler other_scheduler;
  Diagnostics other_diagnostics;
  Bus other_bus{other_diagnostics};
  CortexM3 whole(other_scheduler, other_bus, other_diagnostics, clocks);
  std::vector<std::uint8_t> image = cpu->read_memory(0x08000000, 0x400);
  whole.load(ElfImage::from_segments({ElfSegment{0x08000000, 0x08000000, 0x400, image}}, 0));
  whole.run_until(done * cycle);
  EXPECT_EQ(whole.instructions(), cpu->instructions());
  EXPECT_EQ(whole.cycles(), cpu->cycles());
  EXPECT_EQ(whole.reg(Reg::R0), r0_sliced);
  EXPECT_EQ(whole.reg(Reg::Pc), pc_sliced);
  // movs 1; then each iteration: adds 1 (+1 refill after the b), movw 1,
  // movt 1, str 2, b 1: the adds start at cycle 1, then 7, 14, 21...
  EXPECT_EQ(r0_sliced, 1 + (done - 1) / 7) << "one adds per 7-cycle iteration";
}

enum class ReturnBy { BxLr, BxOther, PopPc, PopWidePc };

struct ReturnCase {
  const char* name;
  ReturnBy by;
  bool watched;  // with a watchpoint set, every load of the return is checked
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ExceptionReturn : public Cpu, public ::testing::WithParamInterface<ReturnCase> {};

// A handler's return, watched by a debugger or not: the pop's registers are
// loaded and the frame is unstacked.
TEST_P(ExceptionReturn, ResumesTheInterruptedCodeWithRegistersIntact) {
  const ReturnBy by = GetParam().by;
  handler(exc::PendSV);
  if (by == ReturnBy::PopPc) code.push(kLr | 1u << r4);
  if (by == ReturnBy::PopWidePc) {
    code.raw(0xE92D);  // push.w {r4-r11, lr}
    code.raw(0x4FF0);
    for (int r = r4; r <= 11; ++r) code.li(r, 0xEE00 + r);
  }
  code.movs(r4, 0xEE);
  code.movs(r0, 0);
  code.movs(r1, 0);
  code.movs(r2, 0);
  code.movs(r3, 0);
  code.mov(r12, r0);
  log_byte('P');
  switch (by) {
    case ReturnBy::PopPc:
      code.pop(kPc | 1u << r4);
      break;
    case ReturnBy::PopWidePc:
      code.raw(0xE8BD);  // pop.w {r4-r11, pc}
      code.raw(0x8FF0);
      break;
    case ReturnBy::BxLr:
      code.movs(r4, 0x44);  // restore r4 by hand: callee-saved
      code.bx_lr();
      break;
    case ReturnBy::BxOther:
      code.movs(r4, 0x44);
      code.mov(r3, lr);
      code.raw(0x4718);  // bx r3
      break;
  }

  handler(1);
  code.li(r2, 0x22222222);
  code.li(r3, 0x33333333);
  code.li(r4, 0x44);
  code.li(r8, 0x88888888);
  code.li(r11, 0xBBBBBBBB);
  code.li(r12, 0xCCCCCCCC);
  code.li(lr, 0xABCDEF01);
  code.li(r0, kIcsr);
  code.li(r1, kPendsvset);
  code.str(r1, r0);  // PendSV is taken right after this store
  const std::uint32_t after = code.here();
  code.movs(r5, 0x55);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  if (GetParam().watched) cpu->add_watchpoint(Watchpoint{kResult + 0x40, 4, WatchAccess::Write});
  run_cycles(500);

  EXPECT_EQ(log(), "P");
  EXPECT_EQ(cpu->reg(Reg::Pc), end);
  EXPECT_EQ(cpu->reg(Reg::R0), kIcsr);
  EXPECT_EQ(cpu->reg(Reg::R1), kPendsvset);
  EXPECT_EQ(cpu->reg(Reg::R2), 0x22222222u);
  EXPECT_EQ(cpu->reg(Reg::R3), 0x33333333u);
  EXPECT_EQ(cpu->reg(Reg::R4), 0x44u);
  EXPECT_EQ(cpu->reg(Reg::R5), 0x55u) << "the code after the store ran once the handler returned";
  EXPECT_EQ(cpu->reg(Reg::R8), 0x88888888u);
  EXPECT_EQ(cpu->reg(Reg::R11), 0xBBBBBBBBu);
  EXPECT_EQ(cpu->reg(Reg::R12), 0xCCCCCCCCu);
  EXPECT_EQ(cpu->reg(Reg::Lr), 0xABCDEF01u);
  EXPECT_EQ(cpu->reg(Reg::Sp), 0x20004FFCu);
  // STKALIGN is 0 after reset: the frame sits right below SP, unpadded.
  EXPECT_EQ(cpu->read32(0x20004FFC - 32 + 24), after) << "stacked return address";
  EXPECT_FALSE(cpu->nvic().any_active());
  EXPECT_EQ(cpu->exception_cycles(), CortexM3::kEntryCycles + CortexM3::kReturnCycles);
}

INSTANTIATE_TEST_SUITE_P(Branches, ExceptionReturn,
                         ::testing::Values(ReturnCase{"bx_lr", ReturnBy::BxLr, false},
                                           ReturnCase{"bx_r3", ReturnBy::BxOther, false},
                                           ReturnCase{"pop_pc", ReturnBy::PopPc, false},
                                           ReturnCase{"pop_wide_pc", ReturnBy::PopWidePc, false},
                                           ReturnCase{"bx_lr_watched", ReturnBy::BxLr, true},
                                           ReturnCase{"pop_pc_watched", ReturnBy::PopPc, true},
                                           ReturnCase{"pop_wide_pc_watched", ReturnBy::PopWidePc, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
  const char* name;
  std::vector<std::uint16_t> mask, unmask;  // r0 = 1, r1 = 0x40 before each
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskChange : public Cpu, public ::testing::WithParamInterface<MaskCase> {};

// The masks are read once and kept between the instructions that write
// them: each way of writing them holds a pended PendSV back at once and lets
// it in when undone, also after an exception entry has read them.
TEST_P(MaskChange, HoldsAPendedExceptionBackUntilUndone) {
  handler(exc::PendSV);
  log_byte('P');
  code.bx_lr();
  handler(1);
  store_word(0xE000ED20, 0x00800000);  // PendSV at priority 0x80
  store_word(kIcsr, kPendsvset);       // taken at once: the masks are read
  code.movs(r0, 1);
  code.movs(r1, 0x40);
  for (std::uint16_t h : GetParam().mask) code.raw(h);
  store_word(kIcsr, kPendsvset, r2, r3);  // pended, held back
  log_byte('m');
  code.movs(r0, 0);
  for (std::uint16_t h : GetParam().unmask) code.raw(h);
  log_byte('u');
  code.b_self();
  boot();
  run_cycles(2000);
  EXPECT_EQ(log(), "PmPu");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MaskChange,
    ::testing::Values(MaskCase{"cpsid_i", {0xB672}, {0xB662}},
                      MaskCase{"cpsid_f", {0xB671}, {0xB661}},
                      MaskCase{"msr_primask", {0xF380, 0x8810}, {0xF380, 0x8810}},
                      MaskCase{"msr_faultmask", {0xF380, 0x8813}, {0xF380, 0x8813}},
                      MaskCase{"msr_basepri", {0xF381, 0x8811}, {0xF380, 0x8811}},
                      // cmp r0, #1 (Z set); it eq; msreq primask, r0
                      MaskCase{"msr_in_it_block", {0x2801, 0xBF08, 0xF380, 0x8810}, {0xB662}}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame is 8-byte aligned only when CCR.STKALIGN is set (0 after reset
// on this core revision), padded when SP was not.
struct FrameCase {
  const char* name;
  std::uint32_t initial_sp;
  bool stkalign;
  bool padded;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class ExceptionFrame : public Cpu, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExceptionFrame, EightWordsAlignedAsCcrStkalignSays) {
  initial_sp = GetParam().initial_sp;
  handler(exc::PendSV);
  code.mov(r2, lr);
  store_reg(r2, kResult);
  code.mov(r2, 13);  // sp
  store_reg(r2, kResult + 4);
  code.bx_lr();

  handler(1);
  if (GetParam().stkalign) {
    code.li(r6, 0xE000ED14);  // CCR
    code.li(r7, 1u << 9);
    code.str(r7, r6);
  }
  code.li(r0, 0x10101010);
  code.li(r1, 0x11111111);
  code.li(r2, 0x12121212);
  code.li(r3, 0x13131313);
  code.li(r12, 0x1C1C1C1C);
  code.li(lr, 0x1E1E1E1F);
  code.movs(r4, 0);
  code.cmp(r4, 0);  // Z and C set
  code.li(r4, kIcsr);
  code.li(r5, kPendsvset);
  code.str(r5, r4);
  const std::uint32_t after = code.here();
  code.b_self();
  boot();
  run_cycles(300);

  const std::uint32_t sp = initial_sp & ~3u;
  const std::uint32_t frame = GetParam().stkalign ? (sp - 32) & ~7u : sp - 32;
  EXPECT_EQ(cpu->read32(kResult), 0xFFFFFFF9u) << "EXC_RETURN from thread mode";
  EXPECT_EQ(cpu->read32(kResult + 4), frame) << "SP inside the handler";
  const std::uint32_t expected[8] = {0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x1C1C1C1C, 0x1E1E1E1F, after,
                                     0x60000000u | 1u << 24 | (GetParam().padded ? 1u << 9 : 0)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cpu->read32(frame + 4 * i), expected[i]) << "frame word " << i;
  EXPECT_EQ(cpu->reg(Reg::Sp), sp) << "padding undone on return";
  EXPECT_EQ(cpu->reg(Reg::Xpsr) & 0xF8000000, 0x60000000u) << "flags restored";
}

INSTANTIATE_TEST_SUITE_P(Alignment, ExceptionFrame,
                         ::testing::Values(FrameCase{"aligned", 0x20004FF8, true, false},
                                           FrameCase{"padded", 0x20004FFF, true, true},
                                           FrameCase{"word_aligned_without_stkalign", 0x20004FFF, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ICSR.VECTPENDING leaves out what BASEPRI (or FAULTMASK) masks, but not what
// only PRIMASK holds back.
TEST_F(Cpu, VectpendingHonoursBasepriButNotPrimask) {
  handler(1);
  store_word(0xE000ED20, 0x00F00000);  // SHPR3: PendSV at 0xF0
  code.movs(r0, 0x80);
  code.msr(test::kSysBasepri, r0);
  store_word(kIcsr, kPendsvset);
  code.li(r0, kIcsr);
  code.ldr(r1, r0);
  store_reg(r1, kResult);
  code.movs(r0, 1);
  code.msr(test::kSysPrimask, r0);
  code.movs(r0, 0);
  code.msr(test::kSysBasepri, r0);
  code.li(r0, kIcsr);
  code.ldr(r1, r0);
  store_reg(r1, kResult + 4);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  run_cycles(200);
  EXPECT_EQ(cpu->reg(Reg::Pc), end) << "PendSV was never taken";
  EXPECT_EQ((cpu->read32(kResult) >> 12) & 0x1FF, 0u) << "masked by BASEPRI";
  EXPECT_EQ((cpu->read32(kResult + 4) >> 12) & 0x1FF, static_cast<unsigned>(exc::PendSV)) << "PRIMASK only";
}

struct PreemptCase {
  const char* name;
  unsigned prigroup;
  std::uint8_t priority_a;
  std::uint8_t priority_b;
  const char* log;
  std::uint64_t overhead_cycles;
};

void PrintTo(const PreemptCase& c, std::ostream* os) { *os << c.name; }

class Preemption : public Cpu, public ::testing::WithParamInterface<PreemptCase> {};

// Handler A (TIM1_UP) pends B (TIM2) in its middle: B pre-empts only with a
// better group priority; otherwise it tail-chains when A returns.
TEST_P(Preemption, ByGroupPriorityElseTailChain) {
  const PreemptCase& c = GetParam();
  handler(exc::FirstIrq + 25);
  log_byte('A');
  store_word(kIspr, 1u << 28);
  log_byte('a');
  code.bx_lr();
  handler(exc::FirstIrq + 28);
  log_byte('B');
  code.mov(r2, lr);
  store_reg(r2, kResult);
  code.bx_lr();

  handler(1);
  store_word(kAircr, 0x05FA0000 | c.prigroup << 8);
  store_word(kIpr + 24, static_cast<std::uint32_t>(c.priority_a) << 8);
  store_word(kIpr + 28, c.priority_b);
  store_word(kIser, 1u << 25 | 1u << 28);
  store_word(kIspr, 1u << 25);
  code.b_self();
  boot();
  run_cycles(1000);

  EXPECT_EQ(log(), c.log);
  EXPECT_EQ(cpu->read32(kResult), std::string(c.log) == "ABa" ? 0xFFFFFFF1u : 0xFFFFFFF9u) << "B's EXC_RETURN";
  EXPECT_EQ(cpu->exception_cycles(), c.overhead_cycles);
  EXPECT_FALSE(cpu->nvic().any_active());
}

constexpr std::uint64_t kNested = 2 * CortexM3::kEntryCycles + 2 * CortexM3::kReturnCycles;
constexpr std::uint64_t kChained = CortexM3::kEntryCycles + CortexM3::kTailChainCycles + CortexM3::kReturnCycles;

INSTANTIATE_TEST_SUITE_P(
    Groupings, Preemption,
    ::testing::Values(PreemptCase{"group4_0x00_over_0x10", 3, 0x10, 0x00, "ABa", kNested},
                      PreemptCase{"group1_same_level", 6, 0x10, 0x00, "AaB", kChained},
                      PreemptCase{"group1_level0_over_level1", 6, 0x80, 0x00, "ABa", kNested},
                      PreemptCase{"group1_same_level1", 6, 0x80, 0x90, "AaB", kChained},
                      PreemptCase{"group4_worse_waits", 3, 0x10, 0x20, "AaB", kChained}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cpu, SvcPendsSvcallWithTheReturnAddressAfterIt) {
  handler(exc::SVCall);
  code.ldr_sp(r2, 24);  // stacked PC
  store_reg(r2, kResult);
  log_byte('S');
  code.bx_lr();
  handler(1);
  code.movs(r0, 7);
  code.svc(3);
  const std::uint32_t after = code.here();
  code.movs(r1, 9);
  code.b_self();
  boot();
  run_cycles(300);
  EXPECT_EQ(log(), "S");
  EXPECT_EQ(cpu->read32(kResult), after);
  EXPECT_EQ(cpu->reg(Reg::R0), 7u);
  EXPECT_EQ(cpu->reg(Reg::R1), 9u);
}

// An exception that becomes pending inside an IT block (here by a store in
// it) waits until the block is done, and the block's conditions still hold.
TEST_F(Cpu, ExceptionPendedInsideAnItBlockIsTakenAfterIt) {
  handler(exc::PendSV);
  code.ldr_sp(r2, 24);
  store_reg(r2, kResult);
  code.bx_lr();
  handler(1);
  code.li(r0, kIcsr);
  code.li(r1, kPendsvset);
  code.movs(r3, 0);
  code.movs(r4, 0);
  code.movs(r5, 0);
  code.cmp(r5, 0);   // Z set
  code.it(0x0A);     // itet eq: then, else, then
  code.str(r1, r0);  // streq: pends PendSV
  code.movs(r3, 1);  // movne: skipped
  code.raw(0x2401);  // moveq r4, #1 (inside IT: no flags)
  const std::uint32_t after = code.here();
  code.movs(r6, 6);
  code.b_self();
  boot();
  run_cycles(300);
  EXPECT_EQ(cpu->read32(kResult), after) << "taken after the IT block, not inside it";
  EXPECT_EQ(cpu->reg(Reg::R3), 0u) << "else-branch skipped";
  EXPECT_EQ(cpu->reg(Reg::R4), 1u);
  EXPECT_EQ(cpu->reg(Reg::R6), 6u);
}

// The instruction tap sees each executed instruction once, before and after
// it runs, with its accesses in between: every instruction of an IT block
// (the skipped one too), the handler's, and not the exception entry.
TEST_F(Cpu, InstructionTapSeesEachInstructionWithItsAccesses) {
  struct Tap final : InstructionTap {
    struct Seen {
      std::uint32_t pc;
      Outcome outcome = Outcome::Completed;
      std::vector<std::uint32_t> loads, stores;  // address, value pairs
      bool after = false;
    };
    std::vector<Seen> seen;
    std::uint64_t counted = 0;
    bool unpaired = false;
    void before(const ThumbCore& core) override {
      unpaired |= !seen.empty() && !seen.back().after;
      seen.emplace_back().pc = core.reg(Reg::Pc);
    }
    void after(const ThumbCore&, const StepResult& r) override {
      unpaired |= seen.empty() || seen.back().after;
      seen.back().after = true;
      seen.back().outcome = r.outcome;
      counted += r.instructions;
    }
    void loaded(std::uint32_t address, unsigned, std::uint32_t value) override {
      unpaired |= seen.empty() || seen.back().after;
      seen.back().loads.insert(seen.back().loads.end(), {address, value});
    }
    void stored(std::uint32_t address, unsigned, std::uint32_t value) override {
      unpaired |= seen.empty() || seen.back().after;
      seen.back().stores.insert(seen.back().stores.end(), {address, value});
    }
  } tap;
  handler(exc::PendSV);
  const std::uint32_t pendsv = code.here();
  code.ldr_sp(r2, 24);
  code.bx_lr();
  handler(1);
  code.li(r0, kIcsr);
  code.li(r1, kPendsvset);
  code.movs(r5, 0);
  code.cmp(r5, 0);   // Z set
  const std::uint32_t it = code.here();
  code.it(0x0A);     // itet eq
  code.str(r1, r0);  // streq: pends PendSV
  code.movs(r3, 1);  // movne: skipped
  code.raw(0x2401);  // moveq r4, #1
  const std::uint32_t after = code.here();
  code.movs(r6, 6);
  code.b_self();
  boot(CpuOptions{.fast_forward = false});
  cpu->set_instruction_tap(&tap);
  run_cycles(200);
  EXPECT_FALSE(tap.unpaired) << "before, accesses, after: one instruction at a time";
  EXPECT_EQ(tap.counted, cpu->instructions());
  std::vector<std::uint32_t> pcs;
  for (const auto& s : tap.seen) pcs.push_back(s.pc);
  const std::vector<std::uint32_t> expected = {it - 20, it - 16, it - 12, it - 8,     it - 4,     it - 2,
                                               it,      it + 2,  it + 4,  it + 6,     pendsv,     pendsv + 2,
                                               after,   after + 2, after + 2};
  ASSERT_GE(pcs.size(), expected.size());
  EXPECT_EQ(std::vector<std::uint32_t>(pcs.begin(), pcs.begin() + expected.size()), expected);
  EXPECT_EQ(tap.seen[7].stores, (std::vector<std::uint32_t>{kIcsr, kPendsvset})) << "streq";
  EXPECT_TRUE(tap.seen[8].stores.empty() && tap.seen[8].loads.empty()) << "movne, skipped";
  ASSERT_EQ(tap.seen[10].loads.size(), 2u) << "the stacked PC's load";
  EXPECT_EQ(tap.seen[10].loads[1], after);
  EXPECT_EQ(tap.seen[11].outcome, Outcome::ExceptionReturn);
  cpu->set_instruction_tap(nullptr);
  const std::size_t before_removal = tap.seen.size();
  run_cycles(50);
  EXPECT_EQ(tap.seen.size(), before_removal);
}

// Thread mode on the process stack: entry stacks there and returns with
// EXC_RETURN 0xFFFFFFFD; the handler runs on the main stack with CONTROL.SPSEL
// reading 0; the return unstacks from PSP and selects it again.
TEST_F(Cpu, EntryFromTheProcessStackAndBack) {
  constexpr int kSysPsp = 9, kSysControl = 20;
  constexpr std::uint32_t kPsp = 0x20002000;
  handler(exc::SVCall);
  code.mov(r4, lr);
  store_reg(r4, kResult);
  code.mov(r4, 13);
  store_reg(r4, kResult + 4);
  code.mrs(r4, kSysControl);
  store_reg(r4, kResult + 8);
  code.bx_lr();
  handler(1);
  code.li(r0, kPsp);
  code.msr(kSysPsp, r0);
  code.movs(r0, 2);
  code.msr(kSysControl, r0);  // SPSEL: thread mode on PSP
  code.movs(r0, 0x5A);
  code.svc(0);
  code.mov(r5, 13);
  code.mrs(r6, kSysControl);
  code.b_self();
  boot();
  run_cycles(300);
  EXPECT_EQ(cpu->read32(kResult), 0xFFFFFFFDu) << "EXC_RETURN to thread mode on PSP";
  EXPECT_EQ(cpu->read32(kResult + 4), initial_sp & ~3u) << "the handler on MSP";
  EXPECT_EQ(cpu->read32(kResult + 8), 0u) << "CONTROL.SPSEL reads 0 in handler mode";
  EXPECT_EQ(cpu->read32(kPsp - 32), 0x5Au) << "r0 stacked on PSP";
  EXPECT_EQ(cpu->reg(Reg::R5), kPsp) << "PSP again after the return";
  EXPECT_EQ(cpu->reg(Reg::R6), 2u);
}

struct FaultCase {
  const char* name;
  std::uint32_t address;   // accessed address; 0 for udf
  bool precise_pc;         // stacked PC is the faulting instruction
  std::uint32_t cfsr;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public Cpu, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EscalateToHardFaultAndAreReportedOnceAsStuck) {
  const FaultCase& c = GetParam();
  handler(exc::HardFault);
  code.ldr_sp(r2, 24);
  store_reg(r2, kResult);
  const std::uint32_t spin = code.here();
  code.b_self();
  handler(1);
  code.li(r0, c.address);
  const std::uint32_t faulting = code.here();
  if (c.address == 0) {
    code.udf();
  } else {
    code.ldr(r1, r0);
  }
  const std::uint32_t next = code.here();
  code.movs(r5, 5);
  code.b_self();
  boot();
  run_cycles(1000);

  EXPECT_TRUE(cpu->nvic().active(exc::HardFault));
  EXPECT_EQ(cpu->read32(kResult), c.precise_pc ? faulting : next);
  EXPECT_EQ(cpu->scb().cfsr(), c.cfsr);
  if (c.address != 0) {
    EXPECT_EQ(cpu->scb().bfar(), c.address);
  }
  EXPECT_EQ(cpu->scb().hfsr(), Scb::kForced);
  EXPECT_NE(cpu->reg(Reg::R5), 5u) << "the program does not go on";
  EXPECT_EQ(cpu->reg(Reg::Pc), spin);
  if (c.address != 0) {
    EXPECT_EQ(count(Diagnostics::Kind::BusFault), 1u);
  }
  run_cycles(100000);
  EXPECT_TRUE(cpu->stuck());
  ASSERT_EQ(count(Diagnostics::Kind::Stuck), 1u);
  const std::string stuck = message(Diagnostics::Kind::Stuck);
  EXPECT_NE(stuck.find("HardFault"), std::string::npos) << stuck;
  char pc_text[16];
  std::snprintf(pc_text, sizeof pc_text, "0x%08X", spin);
  EXPECT_NE(stuck.find(pc_text), std::string::npos) << stuck;
  if (c.address != 0) {
    char address_text[16];
    std::snprintf(address_text, sizeof address_text, "0x%08X", c.address);
    EXPECT_NE(stuck.find(address_text), std::string::npos) << stuck;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Faults,
    ::testing::Values(FaultCase{"unmapped_memory", 0x30000000, true, Scb::kPreciserr | Scb::kBfarvalid},
                      // Register space with no device: found during the access,
                      // taken once the instruction is done.
                      FaultCase{"no_device", 0x40030000, false, Scb::kPreciserr | Scb::kBfarvalid},
                      FaultCase{"past_ram", 0x20005000, true, Scb::kPreciserr | Scb::kBfarvalid},
                      FaultCase{"undefined_instruction", 0, true, Scb::kUndefinstr}),
    [](const auto& info) { return std::string(info.param.name); });

struct VectorCase {
  const char* name;
  std::uint32_t vector;  // of SysTick; 0: the handler's address with bit 0 clear
  bool usage_fault_enabled;
  int taken;             // the handler that runs
  std::uint32_t cfsr;
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class BadVectors : public Cpu, public ::testing::WithParamInterface<VectorCase> {};

// A vector without the Thumb bit enters its handler in ARM state, where the
// first instruction takes an INVSTATE usage fault (escalated to HardFault
// unless UsageFault is enabled); the stacked PC is the handler's address
// and the stacked xPSR has the Thumb bit clear. A vector into the system
// region (where EXC_RETURN values lie) is an execute-never fetch.
TEST_P(BadVectors, EndInTheFaultHandlerWithTheCause) {
  const VectorCase& c = GetParam();
  for (int fault : {exc::HardFault, exc::UsageFault}) {
    handler(fault);
    log_byte(fault == exc::HardFault ? 'H' : 'U');
    code.ldr_sp(r2, 24);
    store_reg(r2, kResult);
    code.ldr_sp(r2, 28);
    store_reg(r2, kResult + 4);
    code.b_self();
  }
  const std::uint32_t systick = code.here();
  log_byte('S');
  code.bx_lr();
  handler(1);
  if (c.usage_fault_enabled) {
    store_word(kShcsr, 1u << 18);           // USGFAULTENA
    store_word(0xE000ED20, 0x80000000);     // SysTick below UsageFault, so the fault can pre-empt
  }
  code.li(r0, kSysTick);
  code.movs(r1, 99);
  code.str(r1, r0, 4);
  code.movs(r1, 7);
  code.str(r1, r0, 0);
  code.b_self();
  vectors[exc::SysTick] = c.vector == 0 ? systick : c.vector;
  boot();
  run_cycles(1000);
  EXPECT_EQ(log(), c.taken == exc::HardFault ? "H" : "U") << "the SysTick handler never runs";
  EXPECT_TRUE(cpu->nvic().active(c.taken));
  EXPECT_EQ(cpu->scb().cfsr(), c.cfsr);
  EXPECT_EQ(cpu->scb().hfsr(), c.taken == exc::HardFault ? Scb::kForced : 0u);
  EXPECT_EQ(cpu->read32(kResult), c.vector == 0 ? systick : c.vector & ~1u);
  if (c.cfsr == Scb::kInvstate) {
    EXPECT_EQ(cpu->read32(kResult + 4) & (1u << 24), 0u) << "stacked in ARM state";
    EXPECT_EQ(cpu->read32(kResult + 4) & 0x1FF, static_cast<std::uint32_t>(exc::SysTick));
  }
  run_cycles(100000);
  EXPECT_TRUE(cpu->stuck());
  EXPECT_FALSE(cpu->locked_up());
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, BadVectors,
    ::testing::Values(VectorCase{"even_escalates", 0, false, exc::HardFault, Scb::kInvstate},
                      VectorCase{"even_with_usage_fault_enabled", 0, true, exc::UsageFault, Scb::kInvstate},
                      VectorCase{"exc_return_like_even", 0xFFFFFFF0, false, exc::HardFault, Scb::kInvstate},
                      VectorCase{"exc_return_like_odd", 0xFFFFFFF1, false, exc::HardFault, Scb::kIaccviol}),
    [](const auto& info) { return std::string(info.param.name); });

// HardFault that faults itself: the core locks up, reported once.
TEST_F(Cpu, FaultInHardFaultLocksUp) {
  handler(exc::HardFault);
  const std::uint32_t hard_fault = code.here();
  code.udf();
  handler(1);
  code.udf();
  code.b_self();
  boot();
  run_cycles(1000);
  EXPECT_TRUE(cpu->locked_up());
  EXPECT_TRUE(cpu->stuck());
  ASSERT_EQ(count(Diagnostics::Kind::Stuck), 1u);
  EXPECT_NE(message(Diagnostics::Kind::Stuck).find("locked up"), std::string::npos);
  EXPECT_EQ(cpu->reg(Reg::Pc), hard_fault);
  EXPECT_EQ(cpu->scb().cfsr(), Scb::kUndefinstr);
  EXPECT_EQ(cpu->now(), 1000 * cycle) << "time goes on";
}

TEST_F(Cpu, HardFaultVectorWithoutThumbBitLocksUp) {
  handler(1);
  code.udf();
  code.b_self();
  vectors[exc::HardFault] &= ~1u;
  boot();
  run_cycles(1000);
  EXPECT_TRUE(cpu->locked_up());
  EXPECT_EQ(cpu->scb().cfsr(), Scb::kUndefinstr | Scb::kInvstate);
}

// A reset vector without the Thumb bit: the first instruction faults.
TEST_F(Cpu, ResetVectorWithoutThumbBitFaultsAtOnce) {
  handler(exc::HardFault);
  log_byte('H');
  code.ldr_sp(r2, 24);
  store_reg(r2, kResult);
  code.b_self();
  handler(1);
  const std::uint32_t reset = code.here();
  log_byte('R');
  code.b_self();
  vectors[1] = reset;  // bit 0 clear
  boot();
  EXPECT_EQ(cpu->reg(Reg::Xpsr) & (1u << 24), 0u);
  run_cycles(500);
  EXPECT_EQ(log(), "H");
  EXPECT_EQ(cpu->scb().cfsr(), Scb::kInvstate);
  EXPECT_EQ(cpu->read32(kResult), reset) << "stacked PC";
}

// A vector the core cannot read is a HardFault with HFSR.VECTTBL, the
// frame already stacked; the exception stays pending.
TEST_F(Cpu, UnreadableVectorIsAVecttblHardFault) {
  constexpr std::uint32_t kTable = 0x20004F80;  // entries 32 and up lie past RAM
  handler(exc::HardFault);
  log_byte('H');
  code.b_self();
  const std::uint32_t hard_fault = vectors[exc::HardFault];
  handler(1);
  store_word(kTable + 4 * exc::HardFault, hard_fault);
  store_word(0xE000ED08, kTable);  // VTOR
  store_word(kIser, 1u << 20);
  store_word(kIspr, 1u << 20);  // exception 36: its vector would be at 0x20005010
  code.b_self();
  boot();
  run_cycles(500);
  EXPECT_EQ(log(), "H");
  EXPECT_TRUE(cpu->nvic().active(exc::HardFault));
  EXPECT_EQ(cpu->scb().hfsr(), Scb::kVecttbl);
  EXPECT_TRUE(cpu->nvic().pending(exc::FirstIrq + 20));
  EXPECT_FALSE(cpu->locked_up());
}

TEST_F(Cpu, EnabledBusFaultHandlerTakesTheFaultItself) {
  handler(exc::BusFault);
  log_byte('F');
  code.b_self();
  handler(1);
  store_word(kShcsr, 1u << 17);  // BUSFAULTENA
  code.li(r0, 0x30000000);
  code.ldr(r1, r0);
  code.b_self();
  boot();
  run_cycles(1000);
  EXPECT_EQ(log(), "F");
  EXPECT_TRUE(cpu->nvic().active(exc::BusFault));
  EXPECT_EQ(cpu->scb().hfsr(), 0u) << "not escalated";
}

class StuckDetection : public Cpu, public ::testing::WithParamInterface<bool> {};

// Found by the idle-loop detector, which runs with fast-forward off too.
TEST_P(StuckDetection, EnabledInterruptWithoutHandlerIsReportedInDefaultHandler) {
  handler(1);
  store_word(kIser, 1u << 3);  // RTC
  store_word(kIspr, 1u << 3);
  code.b_self();
  boot(CpuOptions{GetParam()});
  run_cycles(10000);
  EXPECT_TRUE(cpu->stuck());
  ASSERT_EQ(count(Diagnostics::Kind::Stuck), 1u);
  EXPECT_NE(message(Diagnostics::Kind::Stuck).find("RTC"), std::string::npos) << message(Diagnostics::Kind::Stuck);
  EXPECT_GE(cpu->cycles(), 10000u) << "time goes on";
  EXPECT_EQ(cpu->exception_cycles(), CortexM3::kEntryCycles);
}

INSTANTIATE_TEST_SUITE_P(FastForward, StuckDetection, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("on") : std::string("off"); });

TEST_F(Cpu, BitbandAliasesAndUnmodelledCoreRegistersFromCode) {
  test::FakeBlock block{"BLOCK"};
  block.reg(0x10) = 0x0000F000;
  bus.map(0x40011000, 0x400, block);
  handler(1);
  store_word(kResult, 0x00000100);
  store_word(0x22000000 + (kResult - 0x20000000) * 32 + 4 * 3, 1);   // set bit 3
  store_word(0x22000000 + (kResult - 0x20000000) * 32 + 4 * 8, 0);   // clear bit 8
  code.li(r0, 0x42000000 + (0x11010) * 32 + 4 * 12);                 // BLOCK+0x10 bit 12
  code.ldr(r4, r0);
  code.movs(r1, 0);
  code.str(r1, r0);
  code.li(r0, 0xE000EF00);  // STIR: no model
  code.ldr(r5, r0);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  run_cycles(200);
  EXPECT_EQ(cpu->reg(Reg::Pc), end) << "no fault on the way";
  EXPECT_EQ(cpu->read32(kResult), 0x00000008u);
  EXPECT_EQ(cpu->reg(Reg::R4), 1u);
  EXPECT_EQ(block.reg(0x10), 0x0000E000u);
  EXPECT_EQ(cpu->reg(Reg::R5), 0u);
  EXPECT_EQ(count(Diagnostics::Kind::Unmodelled), 1u);
  EXPECT_NE(message(Diagnostics::Kind::Unmodelled).find("0xE000EF00"), std::string::npos);
}

TEST_F(Cpu, LoopReadingATimeDependentRegisterIsNotSkipped) {
  test::FakeBlock counter{"COUNTER"};
  counter.time_dependent_offset = 0x24;
  bus.map(0x40000000, 0x400, counter);
  handler(1);
  code.li(r0, 0x40000024);
  const std::uint32_t loop = code.here();
  code.ldr(r1, r0);  // always reads 0 here, but could change with time alone
  code.b(loop);
  boot();
  run_cycles(3000);
  EXPECT_EQ(cpu->fast_forwarded_instructions(), 0u);
  // Reads at cycle 2, then every 4 from 5 (ldr 2 + refill 1, b 1).
  EXPECT_EQ(counter.log.size(), 1 + (3000u - 5 + 3) / 4) << "every read reached the block";
}

TEST_F(Cpu, WfiSleepsUntilTheNextEvent) {
  handler(exc::SysTick);
  code.li(r0, kResult);
  code.ldr(r1, r0);
  code.adds(r1, 1);
  code.str(r1, r0);
  code.bx_lr();
  handler(1);
  code.li(r0, kSysTick);
  code.movs(r1, 99);
  code.str(r1, r0, 4);
  code.movs(r1, 7);
  code.str(r1, r0, 0);
  const std::uint32_t loop = code.here();
  code.raw(0xBF30);  // wfi
  code.b(loop);
  boot();
  run_cycles(1000);
  EXPECT_EQ(cpu->read32(kResult), 9u) << "a tick every 100 cycles from cycle 7";
  EXPECT_EQ(cpu->cycles(), 1000u);
  EXPECT_LT(cpu->instructions(), 200u) << "asleep between the ticks";
}

// Counts SysTick exceptions in kResult and keeps the last stacked PC in
// kResult + 8; the thread has started SysTick with a tick every 100 cycles.
void systick_counter(Cpu& t) {
  t.handler(exc::SysTick);
  t.code.li(r0, kResult);
  t.code.ldr(r1, r0);
  t.code.adds(r1, 1);
  t.code.str(r1, r0);
  t.code.ldr_sp(r2, 24);
  t.code.str(r2, r0, 8);
}
void start_systick(Cpu& t) {
  t.code.li(r0, kSysTick);
  t.code.movs(r1, 99);
  t.code.str(r1, r0, 4);
  t.code.movs(r1, 7);
  t.code.str(r1, r0, 0);
}

// Asleep, the core ignores an exception it could not take (BASEPRI holds
// SysTick back) and wakes when it can.
TEST_F(Cpu, WfiSleepsThroughAnExceptionItCannotTake) {
  systick_counter(*this);
  code.bx_lr();
  handler(1);
  store_word(0xE000ED20, 0xF0000000);  // SysTick at the lowest priority
  code.movs(r0, 0x80);
  code.msr(test::kSysBasepri, r0);
  start_systick(*this);
  code.raw(0xBF30);  // wfi
  const std::uint32_t after_wfi = code.here();
  store_word(kResult + 4, 1);
  code.b_self();
  boot();
  run_cycles(1000);
  EXPECT_EQ(cpu->read32(kResult + 4), 0u) << "still asleep";
  EXPECT_TRUE(cpu->asleep());
  EXPECT_TRUE(cpu->nvic().pending(exc::SysTick));
  EXPECT_LT(cpu->instructions(), 30u);
  cpu->set_reg(Reg::Basepri, 0);
  run_cycles(90);  // the next tick (at 1007) tail-chains
  EXPECT_GE(cpu->read32(kResult), 1u);
  EXPECT_EQ(cpu->read32(kResult + 8), after_wfi) << "taken at once, returning past the wfi";
  EXPECT_EQ(cpu->read32(kResult + 4), 1u) << "then on after the wfi";
}

// With PRIMASK set, a pending exception ends the sleep but waits; the code
// after the wfi runs first.
TEST_F(Cpu, WfiWithPrimaskWakesAndGoesOnWithoutTakingTheException) {
  systick_counter(*this);
  code.bx_lr();
  handler(1);
  code.cpsid_i();
  start_systick(*this);
  code.raw(0xBF30);  // wfi
  const std::uint32_t after_wfi = code.here();
  store_word(kResult + 4, 1);
  code.cpsie_i();
  const std::uint32_t after_cpsie = code.here();
  code.b_self();
  boot();
  run_cycles(150);
  EXPECT_EQ(cpu->read32(kResult + 4), 1u);
  EXPECT_EQ(cpu->read32(kResult), 1u);
  EXPECT_EQ(cpu->read32(kResult + 8), after_cpsie) << "taken once PRIMASK was cleared";
  EXPECT_NE(after_wfi, after_cpsie);
}

// SLEEPONEXIT: each return to the thread sleeps with the frame kept and the
// next tick tail-chains; the handler clears it at its fifth run.
TEST_F(Cpu, SleepOnExitSleepsOnReturnToThreadMode) {
  systick_counter(*this);
  code.cmp(r1, 5);
  const std::uint32_t branch = code.here();
  code.bcond(test::kNe, branch + 2 + 18);  // over the SCR write (18 bytes) to bx lr
  store_word(0xE000ED10, 0);
  code.bx_lr();
  handler(1);
  store_word(0xE000ED10, 1u << 1);  // SCR.SLEEPONEXIT
  start_systick(*this);
  code.raw(0xBF30);  // wfi
  code.li(r0, kResult);
  code.ldr(r1, r0);
  code.str(r1, r0, 4);  // the count the thread sees when it runs again
  code.b_self();
  boot();
  run_cycles(1000);
  EXPECT_EQ(cpu->read32(kResult + 4), 5u) << "the thread ran only after the fifth tick";
  EXPECT_EQ(cpu->read32(kResult), 9u) << "a tick every 100 cycles from cycle 7";
}

TEST_F(Cpu, BreakpointHaltsBeforeItsInstructionAndARunResumesPastIt) {
  handler(1);
  code.movs(r0, 0);
  const std::uint32_t loop = code.here();
  code.adds(r0, 1);
  const std::uint32_t target = code.here();
  code.li(r1, kResult);
  code.str(r0, r1);
  code.b(loop);
  boot();
  cpu->add_breakpoint(target);
  const SimTime end = 1000 * cycle;
  Halt h = cpu->run_until(end);
  EXPECT_EQ(h.reason, HaltReason::Breakpoint);
  EXPECT_EQ(h.address, target);
  EXPECT_EQ(cpu->reg(Reg::Pc), target);
  EXPECT_EQ(cpu->reg(Reg::R0), 1u) << "the adds ran, the breakpointed movw not";
  EXPECT_EQ(cpu->instructions(), 2u);
  EXPECT_EQ(cpu->now(), 2 * cycle) << "time stands at the halt";
  EXPECT_LE(scheduler.now(), cpu->now());
  h = cpu->run_until(end);
  EXPECT_EQ(h.reason, HaltReason::Breakpoint);
  EXPECT_EQ(cpu->reg(Reg::R0), 2u) << "one iteration on";
  EXPECT_EQ(cpu->instructions(), 2u + 5u);
  EXPECT_TRUE(cpu->remove_breakpoint(target));
  EXPECT_EQ(cpu->run_until(end).reason, HaltReason::None);
  EXPECT_EQ(cpu->now(), end);
}

TEST_F(Cpu, StepRunsOneInstructionOrEntersTheDueException) {
  handler(exc::PendSV);
  const std::uint32_t pendsv = code.here();
  code.movs(r5, 5);
  code.bx_lr();
  handler(1);
  code.movs(r2, 2);
  code.li(r0, kIcsr);  // movw, movt
  code.li(r1, kPendsvset);
  code.str(r1, r0);
  const std::uint32_t after = code.here();
  code.movs(r3, 0);
  code.cmp(r3, 0);
  code.it(0x0C);     // ite eq
  code.movs(r4, 1);  // moveq
  code.movs(r4, 2);  // movne: skipped
  const std::uint32_t after_it = code.here();
  code.b_self();
  boot();
  const std::uint32_t start = cpu->reg(Reg::Pc);
  EXPECT_EQ(cpu->step().reason, HaltReason::Stepped);
  EXPECT_EQ(cpu->reg(Reg::Pc), start + 2);
  EXPECT_EQ(cpu->reg(Reg::R2), 2u);
  EXPECT_EQ(cpu->instructions(), 1u);
  for (int i = 0; i < 5; ++i) cpu->step();  // movw, movt, movw, movt, str
  EXPECT_EQ(cpu->reg(Reg::Pc), after);
  EXPECT_TRUE(cpu->nvic().pending(exc::PendSV));
  cpu->step();
  EXPECT_EQ(cpu->reg(Reg::Pc), pendsv) << "the due exception is entered, nothing executed";
  EXPECT_EQ(cpu->instructions(), 6u);
  EXPECT_TRUE(cpu->nvic().active(exc::PendSV));
  cpu->step();
  EXPECT_EQ(cpu->reg(Reg::R5), 5u);
  cpu->step();  // bx lr: the return
  EXPECT_EQ(cpu->reg(Reg::Pc), after);
  EXPECT_FALSE(cpu->nvic().any_active());
  cpu->step();
  cpu->step();
  cpu->step();  // the IT block as one step
  EXPECT_EQ(cpu->reg(Reg::Pc), after_it);
  EXPECT_EQ(cpu->reg(Reg::R4), 1u);
}

TEST_F(Cpu, WatchpointsHaltAfterTheAccessingInstruction) {
  test::FakeBlock block{"BLOCK"};
  bus.map(0x40000000, 0x400, block);
  handler(1);
  code.li(r0, kResult);
  code.li(r2, 0x40000010);
  code.movs(r1, 7);
  code.str(r1, r0, 4);  // not watched
  code.str(r1, r0);     // watched write
  const std::uint32_t after_store = code.here();
  code.ldr(r3, r2);     // watched register read
  const std::uint32_t after_read = code.here();
  code.ldr(r4, r0, 8);  // watched RAM read
  const std::uint32_t after_ram_read = code.here();
  code.b_self();
  boot();
  cpu->add_watchpoint({kResult, 4, WatchAccess::Write});
  cpu->add_watchpoint({0x40000010, 4, WatchAccess::Read});
  const SimTime end = 1000 * cycle;
  Halt h = cpu->run_until(end);
  EXPECT_EQ(h.reason, HaltReason::Watchpoint);
  EXPECT_EQ(h.address, kResult);
  EXPECT_EQ(h.access, WatchAccess::Write);
  EXPECT_EQ(cpu->reg(Reg::Pc), after_store);
  EXPECT_EQ(cpu->read32(kResult), 7u) << "the store is done";
  cpu->add_watchpoint({kResult + 8, 4, WatchAccess::Any});  // on code already translated
  h = cpu->run_until(end);
  EXPECT_EQ(h.reason, HaltReason::Watchpoint);
  EXPECT_EQ(h.address, 0x40000010u);
  EXPECT_EQ(cpu->reg(Reg::Pc), after_read);
  h = cpu->run_until(end);
  EXPECT_EQ(h.reason, HaltReason::Watchpoint);
  EXPECT_EQ(h.address, kResult + 8);
  EXPECT_EQ(h.access, WatchAccess::Read);
  EXPECT_EQ(cpu->reg(Reg::Pc), after_ram_read);
  EXPECT_EQ(cpu->run_until(end).reason, HaltReason::None);
  EXPECT_EQ(block.log.size(), 1u);
}

TEST_F(Cpu, HaltRequestStopsAtTheNextBoundaryAndTimeWaits) {
  handler(1);
  code.movs(r0, 0);
  const std::uint32_t loop = code.here();
  code.adds(r0, 1);
  code.b(loop);
  boot();
  EXPECT_EQ(cpu->reg(Reg::Msp), cpu->reg(Reg::Sp));
  cpu->set_reg(Reg::Psp, 0x20001000);
  EXPECT_EQ(cpu->reg(Reg::Psp), 0x20001000u);
  const Scheduler::EventId id = scheduler.create([&](SimTime) { cpu->request_halt(); });
  scheduler.arm(id, 100 * cycle);
  const Halt h = cpu->run_until(10000 * cycle);
  EXPECT_EQ(h.reason, HaltReason::Requested);
  EXPECT_GE(cpu->now(), 100 * cycle);
  EXPECT_LT(cpu->now(), 102 * cycle) << "the boundary right after the event (adds 2, b 1)";
  const std::uint64_t halted_at = cpu->instructions();
  EXPECT_GT(halted_at, 60u);
  cpu->request_halt();
  EXPECT_EQ(cpu->run_until(10000 * cycle).reason, HaltReason::Requested);
  EXPECT_EQ(cpu->instructions(), halted_at) << "halted before the first instruction";
  EXPECT_EQ(cpu->run_until(10000 * cycle).reason, HaltReason::None);
  EXPECT_GE(cpu->now(), 10000 * cycle);
  EXPECT_EQ(scheduler.now(), 10000 * cycle);
}

class FakeFlash final : public FlashTiming {
 public:
  FakeFlash(unsigned ws, bool prefetch) : FlashTiming(ws, prefetch) {}
};

struct TimingCase {
  const char* name;
  std::vector<std::uint16_t> code;  // timed from its first instruction to the end
  std::uint64_t cycles;             // counted by hand from the timing table
  std::uint32_t r0 = kResult, r1 = 0, r2 = 0;
  unsigned wait_states = 0;
  bool prefetch = true;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class Timing : public Cpu, public ::testing::WithParamInterface<TimingCase> {};

// Each sequence starts on an 8-byte flash line, after a nop in the line
// before it, and is timed between two breakpoints.
TEST_P(Timing, SequencesCostWhatTheTableSays) {
  const TimingCase& c = GetParam();
  handler(1);
  code.li(r0, c.r0);
  code.li(r1, c.r1);
  code.li(r2, c.r2);
  code.li(r4, kResult + 16);
  while (code.here() % 8 != 6) code.nop();
  code.nop();
  const std::uint32_t start = code.here();
  for (std::uint16_t h : c.code) code.raw(h);
  const std::uint32_t end = code.here();
  code.b_self();
  boot();
  FakeFlash flash(c.wait_states, c.prefetch);
  cpu->set_flash_timing(&flash);
  cpu->add_breakpoint(start);
  cpu->add_breakpoint(end);
  ASSERT_EQ(cpu->run_until(1000 * cycle).address, start);
  const std::uint64_t before = cpu->cycles();
  ASSERT_EQ(cpu->run_until(1000 * cycle).address, end);
  EXPECT_EQ(cpu->cycles() - before, c.cycles);
}

// Encodings: adds r1,#1 3101; ldr r1,[r0] 6801; ldr r2,[r0] 6802; ldr r2,[r1]
// 680A; str r1,[r0] 6001; push {r4-r7,lr} B5F0; pop {r4-r7} BCF0; ldmia
// r0!,{r1-r3} C80E; ldrd r2,r3,[r0] E9D0 2300; muls r1,r2 4351; mla
// r1,r2,r3,r4 FB02 4103; umull r1,r2,r3,r4 FBA3 1204; udiv r2,r0,r1 FBB0
// F2F1; sdiv FB90 F2F1; cmp r0,#0 2800; ite eq BF0C; movs r1,#1 2101; movs
// r1,#2 2102; b over a nop E000, over five E004; beq D000; nop BF00; mov.w
// r1,#0 F04F 0100; ldr r1,[pc,#0] 4900.
INSTANTIATE_TEST_SUITE_P(
    Table, Timing,
    ::testing::Values(
        TimingCase{"data_processing_1", {0x3101, 0x3101, 0x3101}, 3},
        TimingCase{"load_2", {0x6801, 0x3101}, 3},
        TimingCase{"loads_pipeline", {0x6801, 0x6802}, 3},
        TimingCase{"dependent_loads_do_not", {0x6801, 0x680A}, 4, kResult, kResult},
        TimingCase{"store_after_load_pipelines", {0x6802, 0x6001}, 3},
        TimingCase{"nothing_after_a_store", {0x6001, 0x6802}, 4},
        TimingCase{"push_1_plus_n", {0xB5F0}, 6},
        TimingCase{"pop_1_plus_n", {0xB5F0, 0xBCF0}, 6 + 5},
        TimingCase{"ldm_1_plus_n", {0xC80E}, 4},
        TimingCase{"ldrd_3", {0xE9D0, 0x2300}, 3},
        TimingCase{"mul_1_mla_2_umull_3", {0x4351, 0xFB02, 0x4103, 0xFBA3, 0x1204}, 1 + 2 + 3},
        TimingCase{"udiv_by_zero_2", {0xFBB0, 0xF2F1}, 2, 7, 0},
        TimingCase{"udiv_small_quotient", {0xFBB0, 0xF2F1}, 2 + 2, 100, 7},     // 5 quotient bits
        TimingCase{"udiv_full_quotient_12", {0xFBB0, 0xF2F1}, 12, 0xFFFFFFFF, 1},
        TimingCase{"sdiv_by_magnitude", {0xFB90, 0xF2F1}, 2 + 2, 0xFFFFFF9C, 7},  // -100 / 7
        TimingCase{"it_block_whole", {0x2800, 0xBF0C, 0x2101, 0x2102}, 1 + 1 + 1 + 1},
        TimingCase{"branch_taken_1_plus_p", {0xE000, 0xBF00, 0x3101}, 1 + (1 + 1)},
        TimingCase{"branch_not_taken_1", {0x2801, 0xD000, 0x3101}, 1 + 1 + 1},
        // bne over a nop (D100), taken; cbz r1 over a nop (B101) with r1 0;
        // b to the next instruction (E7FF) reaches it in sequence: no refill.
        // Each branch comes after the first instruction, which the run after
        // the breakpoint starts with.
        TimingCase{"conditional_branch_taken_1_plus_p", {0x2800, 0xD100, 0xBF00, 0x3101}, 1 + 1 + (1 + 1)},
        TimingCase{"cbz_taken_1_plus_p", {0xBF00, 0xB101, 0xBF00, 0x3101}, 1 + 1 + (1 + 1)},
        TimingCase{"branch_to_the_next_instruction_1", {0xBF00, 0xE7FF, 0x3101}, 1 + 1 + 1},
        // adr r4 (A401) and adds r4,#1 (3401) make the target of bx r4.
        TimingCase{"register_branch_refills_2", {0xA401, 0x3401, 0x4720, 0xBF00, 0x3101}, 1 + 1 + 1 + (1 + 2)},
        TimingCase{"branch_to_unaligned_32_bit", {0xBF00, 0xE000, 0xBF00, 0xF04F, 0x0100}, 1 + 1 + (1 + 1 + 1)},
        // Flash: with the prefetch buffer the next line in sequence is free;
        // without it, every new line costs its wait states.
        TimingCase{"flash_sequential_prefetch", {0x3101, 0x3101, 0x3101, 0x3101, 0x3101, 0x3101}, 6, kResult, 0, 0,
                   2, true},
        TimingCase{"flash_sequential_no_prefetch", {0x3101, 0x3101, 0x3101, 0x3101, 0x3101, 0x3101}, 6 + 2 + 2,
                   kResult, 0, 0, 2, false},
        // The literal (two halfwords run as movs r0, r0 after it) comes
        // through the flash interface too.
        TimingCase{"flash_literal_load", {0x4900, 0xBF00, 0x0000, 0x0000}, (2 + 2) + 1 + 1 + 1, kResult, 0, 0, 2,
                   true},
        // A branch into the next line is free of wait states; one that skips
        // a line pays them with its refill.
        TimingCase{"flash_branch_next_line", {0x3101, 0x3101, 0x3101, 0xE000, 0xBF00, 0x3101}, 3 + 1 + (1 + 1), kResult,
                   0, 0, 2, true},
        TimingCase{"flash_branch_over_a_line",
                   {0x3101, 0x3101, 0x3101, 0xE004, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0x3101}, 3 + 1 + (1 + 1 + 2),
                   kResult, 0, 0, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cpu, HeldInterruptsWaitForRelease) {
  handler(exc::PendSV);
  log_byte('P');
  code.bx_lr();
  handler(1);
  store_word(kIcsr, kPendsvset);
  code.b_self();
  boot();
  cpu->hold_interrupts(true);
  run_cycles(1000);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(cpu->nvic().pending(exc::PendSV));
  cpu->hold_interrupts(false);
  run_cycles(1000);
  EXPECT_EQ(log(), "P");
}

TEST_F(Cpu, SysresetreqResetsTheCoreAndTellsTheBoard) {
  // Counts boots in RAM (which keeps its contents) and resets until 3.
  const std::uint32_t end = code.here();
  code.b_self();
  handler(1);
  code.li(r0, kResult);
  code.ldr(r1, r0);
  code.adds(r1, 1);
  code.str(r1, r0);
  code.cmp(r1, 3);
  code.bcond(test::kEq, end);
  store_word(kAircr, 0x05FA0004, r2, r3);
  code.b_self();
  boot();
  int board_resets = 0;
  cpu->on_system_reset([&] { ++board_resets; });
  run_cycles(2000);
  EXPECT_EQ(cpu->read32(kResult), 3u);
  EXPECT_EQ(board_resets, 2);
  EXPECT_EQ(cpu->reg(Reg::Pc), end);
}

// The reset line pulled from outside (an event at a given time): the core
// restarts from the reset vector at that instant, also out of wfi, and the
// board hears of it.
TEST_F(Cpu, OutsideResetRequestRestartsTheCoreAtItsInstantEvenAsleep) {
  handler(1);
  code.li(r0, kResult);
  code.ldr(r1, r0);
  code.adds(r1, 1);
  code.str(r1, r0);
  const std::uint32_t sleep = code.here();
  code.raw(0xBF30);  // wfi: nothing will wake it
  code.b(sleep);
  boot();
  int board_resets = 0;
  std::vector<SimTime> reset_times;
  cpu->on_system_reset([&] {
    ++board_resets;
    reset_times.push_back(scheduler.now());
  });
  const auto pull = scheduler.create([&](SimTime) { cpu->request_system_reset(); });
  scheduler.arm(pull, 500 * cycle);
  run_cycles(400);
  EXPECT_EQ(cpu->read32(kResult), 1u);
  EXPECT_TRUE(cpu->asleep());
  run_cycles(600);
  EXPECT_EQ(cpu->read32(kResult), 2u) << "booted again";
  EXPECT_EQ(board_resets, 1);
  ASSERT_EQ(reset_times.size(), 1u);
  EXPECT_EQ(reset_times[0], 500 * cycle);
  EXPECT_TRUE(cpu->asleep()) << "back in its wfi";
}

TEST_F(Cpu, ClockChangeChangesTheSpeedAtOnce) {
  handler(1);
  code.b_self();
  boot();
  cpu->run_until(milliseconds(1));
  // A b . costs 2 (1 + refill): the last one may end a cycle late.
  EXPECT_GE(cpu->cycles(), 8000u);
  EXPECT_LT(cpu->cycles(), 8000u + 2);
  const std::uint64_t at_change = cpu->cycles();
  clocks.set_hclk(72'000'000);
  cpu->run_until(milliseconds(2));
  // The rest of the millisecond at 72 MHz: 9 of its cycles per 8 MHz cycle
  // the core was ahead.
  const std::uint64_t expected = 72000u - 9 * (at_change - 8000u);
  EXPECT_GE(cpu->cycles() - at_change, expected);
  EXPECT_LT(cpu->cycles() - at_change, expected + 2);
  EXPECT_EQ(scheduler.now(), milliseconds(2));
}

// The programs' SysTick start: LOAD `reload`, VAL cleared, CTRL on (the
// core clock, the interrupt); r0 and r1 changed.
void start_systick(Thumb& code, std::uint32_t reload) {
  code.li(r0, kSysTick);
  code.li(r1, reload);
  code.str(r1, r0, 4);  // LOAD
  code.movs(r1, 0);
  code.str(r1, r0, 8);  // VAL
  code.movs(r1, 7);
  code.str(r1, r0, 0);  // CTRL
}

// r0-r15 and xPSR, for comparing two runs' final states.
std::array<std::uint32_t, 17> registers_of(const CortexM3& cpu) {
  std::array<std::uint32_t, 17> regs{};
  for (int i = 0; i <= static_cast<int>(Reg::Xpsr); ++i) regs[i] = cpu.reg(static_cast<Reg>(i));
  return regs;
}

// A SysTick handler counts ticks in RAM and writes each count to a register
// block that records when it was written. The thread waits for tick 20 in a
// plain polling loop, then for tick 40 through a function call, then spins.
// Fast-forward must give the same event times and the same final state.
struct RunResult {
  std::vector<std::pair<SimTime, std::uint32_t>> writes;
  std::uint64_t instructions;
  std::uint64_t cycles;
  std::uint64_t skipped;
  std::array<std::uint32_t, 17> regs;
  std::uint32_t ticks;
};

RunResult run_tick_program(bool fast_forward, bool break_in_handler = false) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  Bus bus{diagnostics};
  test::FakeClockTree clocks{kHclk};
  test::FakeBlock recorder{"recorder", [&] { return scheduler.now(); }};
  bus.map(0x40000000, 0x400, recorder);
  constexpr std::uint32_t kTicks = 0x20000000;

  Thumb code{0x08000200};
  std::array<std::uint32_t, 59> vectors{};
  const std::uint32_t get_ticks = code.here();
  code.li(r0, kTicks);
  code.ldr(r0, r0);
  code.bx_lr();
  const std::uint32_t systick = code.here();
  code.li(r0, kTicks);
  code.ldr(r1, r0);
  code.adds(r1, 1);
  code.str(r1, r0);
  code.li(r0, 0x40000000);
  code.str(r1, r0);
  code.bx_lr();
  const std::uint32_t reset = code.here();
  start_systick(code, 999);
  code.li(r0, kTicks);
  const std::uint32_t poll = code.here();
  code.ldr(r1, r0);
  code.cmp(r1, 20);
  code.bcond(test::kNe, poll);
  const std::uint32_t call_loop = code.here();
  code.bl(get_ticks);
  code.cmp(r0, 40);
  code.bcond(test::kNe, call_loop);
  code.li(r0, 0x40000004);
  code.str(r0, r0);  // done marker
  code.b_self();
  vectors[0] = 0x20005000;
  vectors[1] = reset | 1;
  vectors[exc::SysTick] = systick | 1;
  std::vector<std::uint8_t> table;
  for (std::uint32_t w : vectors) {
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  const auto bytes = code.bytes();
  CortexM3 cpu(scheduler, bus, diagnostics, clocks, CpuOptions{fast_forward});
  cpu.load(ElfImage::from_segments({ElfSegment{0x08000000, 0x08000000, static_cast<std::uint32_t>(table.size()), table},
                                    ElfSegment{0x08000200, 0x08000200, static_cast<std::uint32_t>(bytes.size()), bytes}},
                                   reset));
  int breaks = 0;
  auto run_to = [&](SimTime t) {
    while (cpu.run_until(t).reason == HaltReason::Breakpoint) ++breaks;
  };
  if (break_in_handler) {
    cpu.add_breakpoint(systick);
    cpu.add_breakpoint(poll);
  }
  run_to(milliseconds(3));
  run_to(milliseconds(7) + 3);  // an odd stop in between changes nothing
  if (break_in_handler) {
    EXPECT_GT(breaks, 55) << "every tick and every poll";
  }

  RunResult result;
  for (const auto& a : recorder.log) result.writes.emplace_back(a.time, a.value);
  result.instructions = cpu.instructions();
  result.cycles = cpu.cycles();
  result.skipped = cpu.fast_forwarded_instructions();
  result.regs = registers_of(cpu);
  result.ticks = cpu.read32(kTicks);
  EXPECT_TRUE(diagnostics.reports().empty()) << diagnostics.reports().front().message;
  return result;
}

TEST(FastForward, IdleLoopsSkipExactly) {
  const RunResult slow = run_tick_program(false);
  const RunResult fast = run_tick_program(true);
  EXPECT_EQ(slow.skipped, 0u);
  EXPECT_GT(fast.skipped, fast.instructions / 2) << "most of the run is idle";
  EXPECT_EQ(fast.writes, slow.writes);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.regs, slow.regs);
  EXPECT_EQ(fast.ticks, slow.ticks);
  // 7 ms at 125 us per tick, and the done marker after tick 40.
  EXPECT_EQ(slow.ticks, 55u) << "the counter started a few cycles after 0";
  ASSERT_GE(slow.writes.size(), 41u);
  EXPECT_EQ(slow.writes[40].second, 0x40000004u) << "done marker right after tick 40";
  // Tick n's handler stores a little after the n-th wrap at n x 1000 cycles.
  const SimDuration cycle = period_of(kHclk);
  for (std::uint32_t n : {1u, 20u, 40u}) {
    const auto& [time, value] = slow.writes[n - 1];
    EXPECT_EQ(value, n);
    EXPECT_GT(time, n * 1000 * cycle);
    EXPECT_LT(time, n * 1000 * cycle + 40 * cycle);
  }
}

// Breakpoints that are continued change nothing a program does or when.
TEST(Debugger, ContinuedBreakpointsChangeNothing) {
  const RunResult plain = run_tick_program(true);
  const RunResult broken = run_tick_program(true, true);
  EXPECT_EQ(broken.writes, plain.writes);
  EXPECT_EQ(broken.instructions, plain.instructions);
  EXPECT_EQ(broken.cycles, plain.cycles);
  EXPECT_EQ(broken.regs, plain.regs);
}

// A loop that ends each iteration with the same registers but keeps
// changing memory is not idle.
// A core of its own running `code` (at 0x08000100) from reset, the stack at
// the top of RAM.
struct SnippetCore {
  Scheduler scheduler;
  Diagnostics diagnostics;
  Bus bus{diagnostics};
  test::FakeClockTree clocks{kHclk};
  CortexM3 cpu;
  // `pendsv`, `systick`: the addresses of those handlers in `code`, if any.
  SnippetCore(const Thumb& code, bool fast_forward, std::uint32_t pendsv = 0, std::uint32_t systick = 0,
              std::uint32_t hard_fault = 0)
      : cpu(scheduler, bus, diagnostics, clocks, CpuOptions{fast_forward}) {
    std::vector<std::uint8_t> table = {0x00, 0x50, 0x00, 0x20, 0x01, 0x01, 0x00, 0x08};  // SP, reset
    for (const auto& [exception, address] : {std::pair{exc::PendSV, pendsv}, std::pair{exc::SysTick, systick},
                                             std::pair{exc::HardFault, hard_fault}}) {
      if (address == 0) continue;
      table.resize(std::max<std::size_t>(table.size(), 4 * (exception + 1)));
      for (int i = 0; i < 4; ++i) table[4 * exception + i] = static_cast<std::uint8_t>((address | 1) >> (8 * i));
    }
    const auto bytes = code.bytes();
    cpu.load(ElfImage::from_segments({ElfSegment{0x08000000, 0x08000000, static_cast<std::uint32_t>(table.size()), table},
                                      ElfSegment{0x08000100, 0x08000100, static_cast<std::uint32_t>(bytes.size()), bytes}},
                                     0x08000101));
  }
};

// Events that raise no exception come and go while the core waits in a loop:
// one that reads only RAM is skipped on as it was; one that polls a register
// an event changes is looked at afresh and leaves at the same instant as
// when run in full.
TEST(FastForward, WaitingLoopsAcrossEvents) {
  constexpr std::uint32_t kBlock = 0x40000000;
  for (const bool polls_register : {false, true}) {
    SCOPED_TRACE(polls_register ? "polls a register" : "reads RAM");
    auto run = [polls_register](bool fast_forward) {
      Thumb code{0x08000100};
      code.li(r0, polls_register ? kBlock : kResult);
      const std::uint32_t loop = code.here();
      code.ldr(r1, r0);
      code.cmp(r1, 1);
      code.bcond(test::kNe, loop);
      code.li(r2, kResult + 4);
      code.str(r1, r2);  // leaves: never for the RAM loop
      code.b_self();
      SnippetCore core(code, fast_forward);
      test::FakeBlock block{"BLOCK"};
      core.bus.map(kBlock, 0x400, block);
      // Every 37 cycles; at the 40th the register the loop polls turns 1.
      std::uint64_t events = 0;
      Scheduler::EventId id = 0;
      id = core.scheduler.create([&](SimTime due) {
        if (++events == 40) block.reg(0) = 1;
        core.scheduler.arm(id, due + 37 * period_of(kHclk));
      });
      core.scheduler.arm(id, 37 * period_of(kHclk));
      core.cpu.run_until(5000 * period_of(kHclk));
      return std::tuple{core.cpu.instructions(), core.cpu.cycles(), core.cpu.read32(kResult + 4),
                        core.cpu.fast_forwarded_instructions()};
    };
    const auto [slow_instructions, slow_cycles, slow_result, slow_skipped] = run(false);
    const auto [fast_instructions, fast_cycles, fast_result, fast_skipped] = run(true);
    EXPECT_EQ(fast_instructions, slow_instructions);
    EXPECT_EQ(fast_cycles, slow_cycles);
    EXPECT_EQ(fast_result, slow_result);
    EXPECT_EQ(slow_result, polls_register ? 1u : 0u);
    if (!polls_register) {
      EXPECT_GT(fast_skipped, slow_instructions * 3 / 4) << "skipped on after each event";
    }
  }
}

// A loop that counts in RAM keeps its registers equal at the loop head, so
// only its stores tell it is not idle: each kind of store the core looks into
// while it verifies a loop.
TEST(FastForward, LoopChangingMemoryByAnyStoreIsNotSkipped) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> store;  // stores r1 at [r0] (r2 = 0)
    unsigned count = 0;                // the count after 500 cycles, where worked out by hand
  };
  const Case cases[] = {
      // Stores at cycle 6, then every 8 (ldr 2 + refill 1, adds 1, str 2, movs 1, b 1).
      {"str r1, [r0]", {0x6001}, 1 + (500u - 6 - 1) / 8},
      {"strb r1, [r0]", {0x7001}},
      {"str r1, [r0, r2]", {0x5081}},
      {"stm.w r0, {r1, r2}", {0xE880, 0x0006}},
      {"strd r1, r2, [r0]", {0xE9C0, 0x1200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&c](bool fast_forward) {
      Thumb code{0x08000100};
      code.li(r0, kResult);
      code.movs(r2, 0);
      const std::uint32_t loop = code.here();
      code.ldr(r1, r0);
      code.adds(r1, 1);
      for (std::uint16_t h : c.store) code.raw(h);
      code.movs(r1, 0);
      code.b(loop);
      SnippetCore core(code, fast_forward);
      core.cpu.run_until(500 * period_of(kHclk));
      return std::pair{core.cpu.read32(kResult), core.cpu.fast_forwarded_instructions()};
    };
    const auto [slow_count, slow_skipped] = run(false);
    const auto [fast_count, fast_skipped] = run(true);
    EXPECT_EQ(fast_skipped, 0u);
    EXPECT_EQ(fast_count, slow_count);
    EXPECT_GT(slow_count, 40u);
    if (c.count != 0) {
      EXPECT_EQ(slow_count, c.count) << "one store per 8-cycle iteration";
    }
  }
}

// Flash wait states and prefetch buffer as a register sets them: the
// latency in bits 2-0, the prefetch buffer in bit 4.
class FlashRegister final : public MmioDevice, public FlashTiming {
 public:
  FlashRegister() : FlashTiming(0, false) {}
  std::string_view name() const override { return "FLASH"; }
  std::uint32_t read(std::uint32_t, unsigned) override { return value_; }
  void write(std::uint32_t, std::uint32_t value, unsigned) override {
    value_ = value;
    set_fetch_timing(value & 7, (value & 0x10) != 0);
  }

 private:
  std::uint32_t value_ = 0;
};

// A delay loop as a tick counter's waits are written (ldr r3, [r2]; subs r3,
// r3, r1; cmp r3, r0; bcc) while SysTick's handler counts the ticks in RAM:
// each tick changes what the loop reads, and the loop is found idle again
// after each. SysTick periods of every phase against the loop's iteration
// (the interrupt taken at its head, or after its load, or between) give the
// same writes at the same instants, the same counts and registers, skipped
// or run in full; so they do with flash wait states that the handler
// changes at each tick (0 and 2, the prefetch buffer on and off).
TEST(FastForward, DelayLoopAcrossTicksOfEveryPhase) {
  constexpr std::uint32_t kTicks = kResult, kBlock = 0x40000000, kFlash = 0x40022000;
  for (const bool flash_changes : {false, true})
  for (std::uint32_t period = 600; period < 608; ++period) {
    SCOPED_TRACE(testing::Message() << "SysTick every " << period << " cycles"
                                    << (flash_changes ? ", flash timing changed at each tick" : ""));
    auto run = [period, flash_changes](bool fast_forward) {
      Thumb code{0x08000100};
      start_systick(code, period - 1);
      code.li(r2, kTicks);
      code.li(r4, kBlock);
      code.nop();  // the loop's four instructions in one flash line
      const std::uint32_t wait = code.here();
      code.ldr(r1, r2);  // the start
      code.movs(r0, 3);  // ticks to wait
      const std::uint32_t loop = code.here();
      EXPECT_EQ(loop % 8, 0u);
      code.ldr(r3, r2);
      code.raw(0x1A5B);  // subs r3, r3, r1
      code.raw(0x4283);  // cmp r3, r0
      code.bcond(3, loop);  // bcc
      code.str(r3, r4);
      code.b(wait);
      const std::uint32_t systick = code.here();
      code.li(r0, kTicks);
      code.ldr(r1, r0);
      code.adds(r1, 1);
      code.str(r1, r0);
      if (flash_changes) {
        code.li(r0, kFlash);
        code.movs(r3, 0x12);
        code.raw(0x4019);  // ands r1, r3: the latency from the tick's bit 1, the prefetch buffer from its bit 4
        code.str(r1, r0);
      }
      code.bx_lr();
      SnippetCore core(code, fast_forward, 0, systick);
      test::FakeBlock block{"BLOCK", [&core] { return core.scheduler.now(); }};
      core.bus.map(kBlock, 0x400, block);
      FlashRegister flash;
      core.bus.map(kFlash, 0x400, flash);
      core.cpu.set_flash_timing(&flash);
      core.cpu.run_until((40 * period + period / 2) * period_of(kHclk));
      std::vector<SimTime> writes;
      for (const auto& a : block.log) writes.push_back(a.time);
      const std::array<std::uint32_t, 17> regs = registers_of(core.cpu);
      return std::tuple{writes, core.cpu.instructions(), core.cpu.cycles(), regs, core.cpu.read32(kTicks),
                        core.cpu.fast_forwarded_instructions()};
    };
    const auto [slow_writes, slow_instructions, slow_cycles, slow_regs, slow_ticks, slow_skipped] = run(false);
    const auto [fast_writes, fast_instructions, fast_cycles, fast_regs, fast_ticks, fast_skipped] = run(true);
    EXPECT_EQ(fast_writes, slow_writes);
    EXPECT_EQ(fast_instructions, slow_instructions);
    EXPECT_EQ(fast_cycles, slow_cycles);
    EXPECT_EQ(fast_regs, slow_regs);
    EXPECT_EQ(fast_ticks, slow_ticks);
    EXPECT_EQ(slow_ticks, 40u);
    EXPECT_EQ(slow_writes.size(), 13u) << "at ticks 3, 6 ... 39";
    EXPECT_EQ(slow_skipped, 0u);
    EXPECT_GT(fast_skipped, slow_instructions * 8 / 10);
  }
}

// The run loop enters an exception at its slice's stop and carries out a
// handler's return (tail-chaining too) without leaving; with a tap the board
// runs every instruction one at a time and takes exceptions between slices.
// SysTick (its handler counts and pends PendSV, which tail-chains after it
// and counts too) at periods of every phase against a busy thread loop of a
// load, a store and a branch: both ways give the same counts of
// instructions, cycles and exception cycles, the same registers and counts
// in RAM.
TEST(ExceptionsInTheLoop, EntryReturnAndTailChainAsOneAtATime) {
  struct NoTap final : InstructionTap {
    void before(const ThumbCore&) override {}
    void after(const ThumbCore&, const StepResult&) override {}
    void loaded(std::uint32_t, unsigned, std::uint32_t) override {}
    void stored(std::uint32_t, unsigned, std::uint32_t) override {}
  };
  for (std::uint32_t period = 300; period < 306; ++period) {
    SCOPED_TRACE(testing::Message() << "SysTick every " << period << " cycles");
    auto run = [period](bool tapped) {
      Thumb code{0x08000100};
      start_systick(code, period - 1);
      code.li(r2, kResult + 8);
      const std::uint32_t loop = code.here();
      code.ldr(r3, r2);
      code.adds(r3, 1);
      code.str(r3, r2);
      code.b(loop);
      const std::uint32_t systick = code.here();
      code.li(r0, kResult);
      code.ldr(r1, r0);
      code.adds(r1, 1);
      code.str(r1, r0);
      code.li(r0, kIcsr);
      code.li(r1, kPendsvset);
      code.str(r1, r0);
      code.bx_lr();
      const std::uint32_t pendsv = code.here();
      code.li(r0, kResult + 4);
      code.ldr(r1, r0);
      code.adds(r1, 1);
      code.str(r1, r0);
      code.bx_lr();
      SnippetCore core(code, true, pendsv, systick);
      NoTap tap;
      if (tapped) core.cpu.set_instruction_tap(&tap);
      core.cpu.run_until((30 * period + period / 3) * period_of(kHclk));
      const std::array<std::uint32_t, 17> regs = registers_of(core.cpu);
      return std::tuple{core.cpu.instructions(), core.cpu.cycles(), core.cpu.exception_cycles(), regs,
                        core.cpu.read32(kResult), core.cpu.read32(kResult + 4), core.cpu.read32(kResult + 8)};
    };
    const auto [loop_instructions, loop_cycles, loop_exception_cycles, loop_regs, loop_ticks, loop_chained,
                loop_count] = run(false);
    const auto [one_instructions, one_cycles, one_exception_cycles, one_regs, one_ticks, one_chained, one_count] =
        run(true);
    EXPECT_EQ(loop_instructions, one_instructions);
    EXPECT_EQ(loop_cycles, one_cycles);
    EXPECT_EQ(loop_exception_cycles, one_exception_cycles);
    EXPECT_EQ(loop_regs, one_regs);
    EXPECT_EQ(loop_count, one_count);
    EXPECT_EQ(loop_ticks, one_ticks);
    EXPECT_EQ(loop_chained, one_chained);
    EXPECT_GE(loop_ticks, 29u);
    EXPECT_EQ(loop_chained, loop_ticks) << "PendSV after each tick";
    EXPECT_EQ(loop_exception_cycles % (CortexM3::kEntryCycles + CortexM3::kTailChainCycles + CortexM3::kReturnCycles),
              0u)
        << "each tick: an entry, a tail-chain and a return";
  }
}

// Data processing between two registers and moves of a shifted register,
// the loop's own entries against the one-at-a-time path: every 16- and
// 32-bit register form (with and without flags) and each shift on edge
// operands with C clear and set, each result and APSR stored to RAM,
// straight-line code run both ways.
TEST(DataProcessingInTheLoop, RegisterFormsAsOneAtATime) {
  struct NoTap final : InstructionTap {
    void before(const ThumbCore&) override {}
    void after(const ThumbCore&, const StepResult&) override {}
    void loaded(std::uint32_t, unsigned, std::uint32_t) override {}
    void stored(std::uint32_t, unsigned, std::uint32_t) override {}
  };
  // 16-bit `op r0, r2` (r0 holds the first operand), then 32-bit `op r0, r1, r2`.
  const std::uint16_t narrow[] = {0x4010, 0x4050, 0x4150, 0x4190, 0x4210, 0x4290, 0x42D0, 0x4310, 0x4390, 0x43D0,
                                  0x1888, 0x1A88,   // ands eors adcs sbcs tst cmp cmn orrs bics mvns adds subs
                                  0x0050, 0x07D0, 0x0850, 0x0810, 0x1050, 0x17D0, 0x1010};  // r0 = r2 lsl 1, lsl 31,
                                  // lsr 1, lsr 32, asr 1, asr 31, asr 32
  const std::uint16_t wide[] = {0xEA01, 0xEA21, 0xEA41, 0xEA61, 0xEA81, 0xEB01, 0xEB41, 0xEB61, 0xEBA1, 0xEBC1,
                                0xEA6F};  // and bic orr orn eor add adc sbc sub rsb mvn (S in bit 4)
  // tst.w teq.w cmp.w cmn.w r0, r2 (Rd 1111)
  const std::uint16_t wide_compares[] = {0xEA10, 0xEA90, 0xEBB0, 0xEB10};
  const std::uint32_t values[][2] = {
      {0, 0}, {1, 0xFFFFFFFF}, {0x7FFFFFFF, 1}, {0x80000000, 0x80000000}, {0xFFFFFFFF, 0xFFFFFFFF}, {5, 7}};
  Thumb code{0x08000100};
  code.li(r5, kResult);
  std::size_t cases = 0;
  auto one = [&](auto emit) {
    for (const auto& v : values) {
      for (const int carry : {0, 1}) {
        code.li(r1, v[0]);
        code.li(r2, v[1]);
        code.movs(r3, 0);
        code.cmp(r3, carry ? 0 : 1);  // C as given, N or Z set
        code.mov(r0, r1);
        emit();
        code.mrs(r4, 0);  // APSR
        code.str(r0, r5, 0);
        code.str(r4, r5, 4);
        code.adds(r5, 8);
        ++cases;
      }
    }
  };
  for (const std::uint16_t h : narrow) one([&] { code.raw(h); });
  for (const std::uint16_t h1 : wide) {
    for (const std::uint16_t s : {0, 0x10}) {
      one([&] {
        code.raw(static_cast<std::uint16_t>(h1 | s));
        code.raw(0x0002);  // rd r0, rm r2, no shift
      });
    }
  }
  for (const std::uint16_t h1 : wide_compares) {
    one([&] {
      code.raw(h1);
      code.raw(0x0F02);
    });
  }
  // mov.w(s) r0, r2 with ror #7, rrx, lsr #16, asr #5
  for (const std::uint16_t h2 : {0x10F2, 0x0032, 0x4012, 0x1062}) {
    for (const std::uint16_t s : {0, 0x10}) {
      one([&] {
        code.raw(static_cast<std::uint16_t>(0xEA4F | s));
        code.raw(h2);
      });
    }
  }
  const std::uint32_t end = code.here();
  code.b_self();
  auto run = [&](bool tapped) {
    SnippetCore core(code, false);
    NoTap tap;
    if (tapped) core.cpu.set_instruction_tap(&tap);
    core.cpu.run_until(milliseconds(20));
    EXPECT_EQ(core.cpu.reg(Reg::Pc), end) << "the run reached its end";
    std::vector<std::uint32_t> stored;
    for (std::size_t i = 0; i < 2 * cases; ++i)
      stored.push_back(core.cpu.read32(kResult + 4 * static_cast<std::uint32_t>(i)));
    return std::tuple{stored, core.cpu.instructions(), core.cpu.cycles()};
  };
  const auto [loop_stored, loop_instructions, loop_cycles] = run(false);
  const auto [one_stored, one_instructions, one_cycles] = run(true);
  ASSERT_EQ(loop_stored.size(), one_stored.size());
  for (std::size_t i = 0; i < loop_stored.size(); ++i)
    EXPECT_EQ(loop_stored[i], one_stored[i]) << "case " << i / 2 << (i % 2 ? " APSR" : " result");
  EXPECT_EQ(loop_instructions, one_instructions);
  EXPECT_EQ(loop_cycles, one_cycles);
  // The flags the cases leave differ: a store of constants would pass too.
  std::set<std::uint32_t> flags;
  for (std::size_t i = 1; i < one_stored.size(); i += 2) flags.insert(one_stored[i] >> 28);
  EXPECT_GE(flags.size(), 8u);
}

// IT blocks the core's loop reaches, against the one-at-a-time path: over
// three rounds (r6 0, 1, 2) conditions pass and fail, a store and a load
// inside a block, a block ending in a taken or skipped branch, one at a
// backward branch's target; then a load that hits no
// device in the middle of a block, whose fault handler stores the stacked PC
// and xPSR (IT state). Registers, RAM, counts and cycles agree.
TEST(ItBlocksInTheLoop, AsOneAtATime) {
  struct NoTap final : InstructionTap {
    void before(const ThumbCore&) override {}
    void after(const ThumbCore&, const StepResult&) override {}
    void loaded(std::uint32_t, unsigned, std::uint32_t) override {}
    void stored(std::uint32_t, unsigned, std::uint32_t) override {}
  };
  Thumb code{0x08000100};
  code.li(r5, kResult);
  code.li(r7, 0x60000000);  // no device there
  code.movs(r0, 0);
  code.movs(r1, 0);
  code.movs(r2, 0);
  code.movs(r3, 0);
  code.movs(r6, 0);
  code.cmp(r6, 3);  // ne, as at the branch back
  const std::uint32_t round = code.here();
  code.it(0x14);  // ite ne, the branch back's target
  code.adds(r0, 1);
  code.adds(r0, 64);
  code.cmp(r6, 1);
  code.it(0x18);  // it ne
  code.adds(r0, 1);
  code.cmp(r6, 1);
  code.it(0x1A);  // itte ne
  code.str(r6, r5, 32);
  code.ldr(r1, r5, 32);
  code.adds(r2, 7);
  code.cmp(r6, 2);
  code.it(0xA4);  // itt ge
  code.adds(r3, 2);
  code.b(code.here() + 4);  // over the next, the block's last instruction
  code.adds(r3, 16);
  code.cmp(r6, 1);
  code.it(0xB8);  // it lt
  code.adds(r2, 1);
  code.adds(r6, 1);
  code.cmp(r6, 3);
  code.bcond(1, round);  // bne
  code.str(r0, r5, 0);
  code.str(r1, r5, 4);
  code.str(r2, r5, 8);
  code.str(r3, r5, 12);
  code.cmp(r6, 3);
  code.it(0x06);  // itte eq
  code.ldr(r4, r7, 0);
  code.adds(r0, 1);
  code.adds(r1, 1);
  code.b_self();
  const std::uint32_t handler = code.here();
  code.ldr_sp(r4, 24);  // the stacked PC
  code.str(r4, r5, 16);
  code.ldr_sp(r4, 28);  // the stacked xPSR
  code.str(r4, r5, 20);
  code.str(r0, r5, 24);
  code.str(r1, r5, 28);
  const std::uint32_t end = code.here();
  code.b_self();
  auto run = [&](bool tapped) {
    SnippetCore core(code, false, 0, 0, handler);
    NoTap tap;
    if (tapped) core.cpu.set_instruction_tap(&tap);
    core.cpu.run_until(milliseconds(5));
    EXPECT_EQ(core.cpu.reg(Reg::Pc), end) << "the fault handler reached its end";
    std::vector<std::uint32_t> stored;
    for (std::uint32_t i = 0; i < 9; ++i) stored.push_back(core.cpu.read32(kResult + 4 * i));
    return std::tuple{stored, core.cpu.instructions(), core.cpu.cycles()};
  };
  const auto [loop_stored, loop_instructions, loop_cycles] = run(false);
  const auto [one_stored, one_instructions, one_cycles] = run(true);
  EXPECT_EQ(loop_stored, one_stored);
  EXPECT_EQ(loop_instructions, one_instructions);
  EXPECT_EQ(loop_cycles, one_cycles);
  // What the blocks did, worked out by hand: r0 1 each round and 1 for each
  // with r6 != 1, r1 the last value stored and loaded, r2 7 for the round
  // skipped and 1 for r6 < 1, r3 2 for r6 == 2 with the branch taken (16
  // when skipped: r6 0 and 1); the faulting load ends the last block.
  EXPECT_EQ(one_stored[0], 5u);
  EXPECT_EQ(one_stored[1], 2u);
  EXPECT_EQ(one_stored[2], 8u);
  EXPECT_EQ(one_stored[3], 34u);
  EXPECT_EQ(one_stored[8], 2u) << "the store in the last round";
  EXPECT_NE(one_stored[5] & 0x0600FC00u, 0u) << "the fault was taken inside the block";
  EXPECT_EQ(one_stored[6], 5u) << "the block's rest did not run";
  EXPECT_EQ(one_stored[7], 2u);
}

// While the core sits in a branch to itself, events that need nothing of it
// (a timer's edges, say) come every 37 cycles, off the loop's 2-cycle grid
// half the time; others pend PendSV (its handler counts in RAM) or ask for a
// halt: every event sees the core at the same cycle and instruction, the
// handler runs as often, and the run ends at the same instruction, the loop
// skipped or run in full. With quiet events alone it is skipped on at once
// after each.
TEST(FastForward, BranchToSelfAcrossEventsThatNeedTheCore) {
  struct Case {
    const char* what;
    bool pends;
    std::size_t halt_at;  // the quiet event that asks for a halt, 0 for none
    unsigned skipped_tenths;  // fast-forward skips more than this many tenths of the instructions
  };
  const Case cases[] = {
      {"quiet events alone", false, 0, 9},
      {"PendSV pended every 181 cycles", true, 0, 5},
      {"a halt asked for", false, 50, 5},
      {"both", true, 77, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&c](bool fast_forward) {
      Thumb code{0x08000100};
      code.movs(r1, 0);
      code.b_self();
      const std::uint32_t handler = code.here();
      code.li(r0, kResult);
      code.ldr(r1, r0);
      code.adds(r1, 1);
      code.str(r1, r0);
      code.bx_lr();
      SnippetCore core(code, fast_forward, handler);
      std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // cycles, instructions
      std::size_t quiet = 0;
      Scheduler::EventId quiet_id = 0, pend_id = 0;
      quiet_id = core.scheduler.create([&](SimTime due) {
        seen.emplace_back(core.cpu.cycles(), core.cpu.instructions());
        if (++quiet == c.halt_at) core.cpu.request_halt();
        core.scheduler.arm(quiet_id, due + 37 * period_of(kHclk));
      });
      pend_id = core.scheduler.create([&](SimTime due) {
        seen.emplace_back(core.cpu.cycles(), core.cpu.instructions());
        core.cpu.nvic().set_pending(exc::PendSV, true);
        core.scheduler.arm(pend_id, due + 181 * period_of(kHclk));
      });
      core.scheduler.arm(quiet_id, 37 * period_of(kHclk));
      if (c.pends) core.scheduler.arm(pend_id, 181 * period_of(kHclk));
      const Halt halt = core.cpu.run_until(5000 * period_of(kHclk));
      return std::tuple{seen, core.cpu.instructions(), core.cpu.cycles(), core.cpu.read32(kResult), halt.reason,
                        core.cpu.fast_forwarded_instructions()};
    };
    const auto [slow_seen, slow_instructions, slow_cycles, slow_handled, slow_halt, slow_skipped] = run(false);
    const auto [fast_seen, fast_instructions, fast_cycles, fast_handled, fast_halt, fast_skipped] = run(true);
    EXPECT_EQ(fast_seen, slow_seen);
    EXPECT_EQ(fast_instructions, slow_instructions);
    EXPECT_EQ(fast_cycles, slow_cycles);
    EXPECT_EQ(fast_handled, slow_handled);
    EXPECT_EQ(fast_halt, slow_halt);
    EXPECT_EQ(slow_halt, c.halt_at != 0 ? HaltReason::Requested : HaltReason::None);
    if (c.pends && c.halt_at == 0) {
      EXPECT_EQ(slow_handled, 5000u / 181);
    }
    EXPECT_EQ(slow_skipped, 0u);
    EXPECT_GT(fast_skipped, slow_instructions * c.skipped_tenths / 10);
  }
}

}  // namespace
}  // namespace vboard
