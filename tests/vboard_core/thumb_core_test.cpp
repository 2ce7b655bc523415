// The interpreter one instruction at a time: flags and shift carries, the IT
// state, and the faults it raises, on hand-encoded instructions in flash.
#include "cpu/thumb_core.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core_peripherals/nvic.h"
#include "core_peripherals/scb.h"

namespace vboard {
namespace {

// load() writes the code at flash()[0x100], so the 0x100 here and the one there must change
// together: flash() is indexed from kFlashBase.
constexpr std::uint32_t kCode = memory_map::kFlashBase + 0x100;
// The flag bits of xPSR and, as kT, its Thumb bit. A test that assigns xpsr as a whole has to
// include kT, since an instruction stepped with T clear faults INVSTATE instead of running.
constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28, kT = 1u << 24;

// Answers every bus read with a value of its table (0 otherwise) and keeps
// every write.
struct TableBus : ThumbCore::Bus {
  std::map<std::uint32_t, std::uint32_t> values;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
  bool read(std::uint32_t address, unsigned, std::uint32_t& value) override {
    // The count() check keeps operator[] from adding an entry for each address read. The value is
    // set before the result is decided, so a refused read still hands over a defined 0, which
    // RegisterAccessThatNoDeviceAnswersCompletesThenFaults expects in r0.
    value = values.count(address) ? values[address] : 0;
    return address != 0x40000000;  // nothing answers there
  }
  bool write(std::uint32_t address, std::uint32_t value, unsigned) override {
    writes.emplace_back(address, value);
    return true;
  }
};

// Each TEST_F gets a new core, but the cases looped over within one test share it: flash, RAM and
// trap settings carry over from case to case, so a loop has to set again whatever its cases depend
// on.
class ThumbCoreTest : public ::testing::Test {
 protected:
  // Declared before the core, which is constructed with it: members are initialised in declaration
  // order and destroyed in reverse.
  TableBus bus;
  ThumbCore core{bus};

  // Places the halfwords at kCode and sets the registers; PC at kCode.
  void load(std::vector<std::uint16_t> code, ThumbState s = {}) {
    // Thumb code is a row of little-endian halfwords: 0x1888 becomes 0x88 at offset 0x100 and 0x18
    // at 0x101. A 32-bit instruction is given as two entries, the leading halfword first.
    for (std::size_t i = 0; i < code.size(); ++i) {
      core.flash()[0x100 + 2 * i] = static_cast<std::uint8_t>(code[i]);
      core.flash()[0x100 + 2 * i + 1] = static_cast<std::uint8_t>(code[i] >> 8);
    }
    // The bytes went in through the raw flash pointer, and the cases of a loop all reuse kCode.
    // The core has to be told of the range, or it could go on with what it decoded there for the
    // case before.
    core.code_changed(kCode, 2 * code.size());
    // s is a copy, so the PC and SP set here do not reach the caller's ThumbState. Tests that
    // compare states therefore take their "before" from core.state() after load().
    s.r[15] = kCode;
    // An SP of 0 counts as "not given" and is replaced by one well inside RAM, so that pushes and
    // pops work. No test can start from SP 0 through load().
    if (s.r[13] == 0) s.r[13] = memory_map::kRamBase + 0x1000;
    core.set_state(s);
  }
};

// One instruction with the state before it (r0_in, r1, r2, xpsr_in) and after it. The flags are
// compared as a full set of four, so a flag left out of the expected value must be clear.
struct FlagCase {
  const char* what;
  std::vector<std::uint16_t> code;
  std::uint32_t r0_in, r1, r2, xpsr_in;
  std::uint32_t r0, flags;  // expected r0 and N Z C V
};

TEST_F(ThumbCoreTest, DataProcessingSetsResultFlagsAndShiftCarries) {
  // C after a subtraction means "no borrow": 0 - 1 clears it, 5 - 5 sets it. The rotated immediate
  // 0x4000 gives 0x80 rotated right by 8, which is 0x80000000, and its bit 31 becomes C; the
  // unrotated 0xFF leaves C alone. For rrx, 3 with C set gives 0x80000000 | 1, and the bit 0
  // shifted out is the new C.
  const FlagCase cases[] = {
      {"adds overflows into the sign", {0x1888}, 0, 0x7FFFFFFF, 1, kT, 0x80000000, kN | kV},
      {"adds carries out to zero", {0x1888}, 0, 0xFFFFFFFF, 1, kT, 0, kZ | kC},
      {"subs borrows", {0x1A88}, 0, 0, 1, kT, 0xFFFFFFFF, kN},
      {"subs of equal values sets C and Z", {0x1A88}, 0, 5, 5, kT, 0, kZ | kC},
      {"adcs adds the carry", {0x4150}, 0, 0, 0, kT | kC, 1, 0},
      {"lsls #1 shifts bit 31 into C", {0x0048}, 0, 0x80000001, 0, kT, 2, kC},
      {"lsrs #32 (imm 0) leaves bit 31 in C", {0x0808}, 0, 0x80000000, 0, kT, 0, kZ | kC},
      {"asrs by 40 fills with the sign", {0x4108}, 0x80000000, 40, 0, kT, 0xFFFFFFFF, kN | kC},
      {"lsls by 0 keeps C", {0x4088}, 0, 0, 0, kT | kC, 0, kZ | kC},
      {"ands.w with a rotated immediate sets C", {0xF011, 0x4000}, 0, 0xFFFFFFFF, 0, kT, 0x80000000, kN | kC},
      {"movs.w #0xFF keeps C and V", {0xF05F, 0x00FF}, 0, 0, 0, kT | kC | kV, 0xFF, kC | kV},
      {"movs.w rrx rotates through the carry", {0xEA5F, 0x0031}, 0, 3, 0, kT | kC, 0x80000001, kN | kC},
      {"cmp.w sets flags and writes nothing", {0xEBB1, 0x0F02}, 0, 1, 2, kT, 0, kN},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.what);
    ThumbState s;
    s.r[0] = c.r0_in;
    s.r[1] = c.r1;
    s.r[2] = c.r2;
    s.xpsr = c.xpsr_in;
    load(c.code, s);
    const StepResult r = core.step();
    // An ASSERT ends the whole test, not just this case, so the cases after a failing one do not
    // run.
    ASSERT_EQ(r.outcome, Outcome::Completed);
    const ThumbState after = core.state();
    EXPECT_EQ(after.r[0], c.r0);
    EXPECT_EQ(after.xpsr & 0xF0000000, c.flags);
    // Each entry holds exactly one instruction, so its length is the expected PC advance: 2 for
    // one halfword, 4 for two.
    EXPECT_EQ(after.r[15], kCode + 2 * c.code.size());
  }
}

// A skipped instruction still takes a step of its own. With Z set, moveq writes 1 and movne is
// passed over; with Z clear, moveq is passed over and movne writes 2. Both ways the block is left
// after the IT and two more steps.
TEST_F(ThumbCoreTest, ItBlockRunsThenOrElseAndLeavesFlags) {
  // ite eq; moveq r0, #1; movne r0, #2; movs r3, #0 (sets flags again)
  for (const bool equal : {true, false}) {
    SCOPED_TRACE(equal);
    ThumbState s;
    s.xpsr = kT | (equal ? kZ : 0);
    load({0xBF0C, 0x2001, 0x2002, 0x2300}, s);
    const StepResult it = core.step();
    EXPECT_EQ(it.instructions, 3u);  // the block counts with its IT
    EXPECT_TRUE(core.in_it_block());
    const StepResult first = core.step();
    EXPECT_EQ(first.cycles, 0u);  // charged at the IT
    core.step();
    EXPECT_FALSE(core.in_it_block());
    EXPECT_EQ(core.state().r[0], equal ? 1u : 2u);
    EXPECT_EQ(core.state().xpsr & kZ, equal ? kZ : 0u);  // movs inside the block set no flags
    // movs r3, #0 stands outside the block and sets flags again. The pass that began with Z clear
    // is the telling one, as Z goes from 0 to 1 here.
    core.step();
    EXPECT_EQ(core.state().xpsr & kZ, kZ);
  }
}

// What one faulting instruction must report. The address is 0 for the usage faults, which have no
// data address to give.
struct FaultCase {
  const char* what;
  std::vector<std::uint16_t> code;
  std::uint32_t r1;
  bool traps;  // CCR's traps on
  int exception;
  std::uint32_t cfsr_bit;
  std::uint32_t address;
};

TEST_F(ThumbCoreTest, FaultsLeaveTheStateAsItWas) {
  // An unaligned ldm faults with the traps off, while an unaligned ldr needs them on;
  // UnalignedWordLoadRunsWithoutTheTrap covers the ldr with them off. The sdiv divides r1 by r2,
  // which the test leaves at its initial zero.
  const FaultCase cases[] = {
      {"udf", {0xDE00}, 0, false, exc::UsageFault, Scb::kUndefinstr, 0},
      {"load from nothing", {0x6808}, 0x30000000, false, exc::BusFault, Scb::kPreciserr, 0x30000000},
      {"store to flash", {0x6008}, memory_map::kFlashBase, false, exc::BusFault, Scb::kPreciserr,
       memory_map::kFlashBase},
      {"unaligned ldm", {0xC901}, memory_map::kRamBase + 2, false, exc::UsageFault, Scb::kUnaligned, 0},
      {"unaligned ldr with UNALIGN_TRP", {0x6808}, memory_map::kRamBase + 1, true, exc::UsageFault,
       Scb::kUnaligned, 0},
      {"sdiv by zero with DIV_0_TRP", {0xFB91, 0xF0F2}, 7, true, exc::UsageFault, Scb::kDivbyzero, 0},
      {"coprocessor", {0xEE00, 0x0A10}, 0, false, exc::UsageFault, Scb::kNocp, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The setting stays in the core between cases, so it is made anew for each one. Both traps are
    // switched together.
    core.set_traps(c.traps, c.traps);
    ThumbState s;
    s.r[0] = 0x1234;
    // A recognisable value in the destination register: a load or divide that wrote its result
    // before faulting would show up in the state comparison.
    s.r[1] = c.r1;
    load(c.code, s);
    // Taken after load(), which fills in PC and SP; comparing with s itself would fail on those
    // two registers.
    const ThumbState before = core.state();
    const StepResult r = core.step();
    ASSERT_EQ(r.outcome, Outcome::Fault);
    EXPECT_EQ(r.exception, c.exception);
    EXPECT_EQ(r.cfsr_bit, c.cfsr_bit);
    EXPECT_EQ(r.address, c.address);
    // Not completed means the instruction had no effect and PC still points at it. An access that
    // no device answers is reported with completed set instead.
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(core.state(), before);
  }
  core.set_traps(false, false);
}

// Encodings the M3 does not execute (UNDEFINED, or UNPREDICTABLE where the
// core faults) next to the valid forms beside them in the same space.
struct EncodingCase {
  const char* what;
  std::vector<std::uint16_t> code;
  bool faults;  // UsageFault UNDEFINSTR, else completes
};

// Valid and faulting forms often differ by a single field: ldrex with second halfword 0x1F00 runs,
// and with 0x1E00, where bits 11-8 are no longer 1111, it faults. Keeping such pairs guards
// against a decoder check that is too loose as well as one that is too strict.
TEST_F(ThumbCoreTest, EncodingsOutsideTheArchitectureFaultAndTheirNeighboursRun) {
  const EncodingCase cases[] = {
      // signed loads: there is no signed word load
      {"ldrsh r1, [r3, #2]", {0xF9B3, 0x1002}, false},
      {"signed word load, imm12", {0xF9D5, 0x83D4}, true},
      {"signed word load, literal", {0xF95F, 0xD892}, true},
      {"signed word load, imm8", {0xF953, 0x1C04}, true},
      // Rt = PC in the byte and halfword loads: hints or nothing
      {"pld [r3, r2]", {0xF813, 0xF002}, false},
      {"pld [r3, #4]", {0xF893, 0xF004}, false},
      {"pld [r3, #-4]", {0xF813, 0xFC04}, false},
      {"pli [r3, #4]", {0xF993, 0xF004}, false},
      {"byte load to pc, unallocated op2", {0xF81C, 0xF6B2}, true},
      {"halfword load to pc, unallocated op2", {0xF832, 0xF2F8}, true},
      {"byte load to pc with writeback", {0xF818, 0xFD56}, true},
      {"byte load to pc, unprivileged form", {0xF813, 0xFE04}, true},
      // plain binary immediate: the (0) bits
      {"sbfx r1, r2, #0, #8", {0xF342, 0x0107}, false},
      {"sbfx with h1 bit 10 set", {0xF749, 0x1C2A}, true},
      {"ubfx with h1 bit 10 set", {0xF7C7, 0x0440}, true},
      {"ssat with h1 bit 10 set", {0xF707, 0x5C8A}, true},
      {"bfi with h2 bit 5 set", {0xF363, 0x0C77}, true},
      {"usat with h2 bit 5 set", {0xF382, 0x0127}, true},
      // register lists
      {"pop {r0}", {0xBC01}, false},
      {"ldm r3, {r1, r2}", {0xE893, 0x0006}, false},
      {"pop.w {r4, lr}", {0xE8BD, 0x4010}, false},
      {"stm r5!, {}", {0xC500}, true},
      {"ldm r5, {}", {0xCD00}, true},
      {"push {}", {0xB400}, true},
      {"pop {}", {0xBC00}, true},
      {"ldm.w with sp in the list", {0xE893, 0xF6D1}, true},
      {"stm.w with sp in the list", {0xE88D, 0x73B0}, true},
      {"stm.w with pc in the list", {0xE883, 0x8003}, true},
      {"pop.w {lr, pc}", {0xE8BD, 0xC000}, true},
      {"stm.w with one register", {0xE8AD, 0x0001}, true},
      {"ldm.w with pc as the base", {0xE89F, 0x0006}, true},
      // byte-reverse and friends: Rm twice, no sp or pc
      {"rev16 r1, r2", {0xFA92, 0xF192}, false},
      {"rev16 pc, r7", {0xFA9F, 0xFF97}, true},
      {"rev with the two Rm fields unequal", {0xFA93, 0xF182}, true},
      // exclusive byte and halfword: the (1) fields
      {"ldrexb r0, [r3]", {0xE8D3, 0x0F4F}, false},
      {"strexb r1, r0, [r3]", {0xE8C3, 0x0F41}, false},
      {"ldrexb with h2 bits 11-8 not 1111", {0xE8D9, 0x834C}, true},
      {"ldrexh with h2 bits 3-0 not 1111", {0xE8D3, 0x0F5E}, true},
      {"strexh with h2 bits 11-8 not 1111", {0xE8C1, 0xCE59}, true},
      {"strexb with its status register equal to Rt", {0xE8C3, 0x0F40}, true},
      // hints, barriers, cps
      {"nop.w", {0xF3AF, 0x8000}, false},
      {"an unallocated hint", {0xF3AF, 0x806E}, false},
      {"dsb", {0xF3BF, 0x8F4F}, false},
      {"hint with h2 bit 11 set", {0xF3AF, 0x886E}, true},
      {"hint with h2 bit 13 set", {0xF3AF, 0xA000}, true},
      {"dsb with h2 bits 11-8 not 1111", {0xF3BF, 0x8E4F}, true},
      {"cpsie i", {0xB662}, false},
      {"cps with bit 2 set", {0xB665}, true},
      {"cps naming neither i nor f", {0xB660}, true},
      // the fixed fields of ldrex, divide, shifted-register data processing, msr, mrs
      {"ldrex r1, [r3]", {0xE853, 0x1F00}, false},
      {"ldrex with h2 bits 11-8 not 1111", {0xE853, 0x1E00}, true},
      {"sdiv r0, r1, r2", {0xFB91, 0xF0F2}, false},
      {"sdiv with h2 bits 15-12 not 1111", {0xFB91, 0x80F2}, true},
      {"and.w r0, r1, r2", {0xEA01, 0x0002}, false},
      {"and.w with h2 bit 15 set", {0xEA01, 0x8002}, true},
      {"msr primask, r3", {0xF383, 0x8810}, false},
      {"msr with h2 bit 13 set", {0xF383, 0xA810}, true},
      {"msr with h2 bits 9-8 set", {0xF383, 0x8910}, true},
      {"mrs r0, psp", {0xF3EF, 0x8009}, false},
      {"mrs with h1 bits 3-0 not 1111", {0xF3E3, 0x8009}, true},
      {"lsl.w lr, r1, r2", {0xFA01, 0xFE02}, false},
      {"lsl.w with pc as Rn", {0xFA0F, 0xF102}, true},
      {"asr.w with sp as Rd", {0xFA41, 0xFD02}, true},
      {"sxth.w r0, r1", {0xFA0F, 0xF081}, false},
      {"sxth.w with h2 bit 6 set", {0xFA0F, 0xF0C1}, true},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ThumbState s;
    // Each low register points into RAM, so a valid load or store finds memory whichever base
    // register it names, and a divide has a nonzero divisor. SP is left at 0 for load() to fill
    // in.
    for (int i = 0; i < 13; ++i) s.r[i] = memory_map::kRamBase + 0x200;
    load(c.code, s);
    const ThumbState before = core.state();
    const StepResult r = core.step();
    if (c.faults) {
      ASSERT_EQ(r.outcome, Outcome::Fault);
      EXPECT_EQ(r.exception, exc::UsageFault);
      // The cause is checked as well as the exception, because divide, alignment and coprocessor
      // faults are UsageFaults too.
      EXPECT_EQ(r.cfsr_bit, Scb::kUndefinstr);
      EXPECT_EQ(core.state(), before);
    } else {
      EXPECT_EQ(r.outcome, Outcome::Completed);
      // For the pld and pli forms, whose Rt field is 15, this also shows that nothing was loaded
      // into PC.
      EXPECT_EQ(core.state().r[15], kCode + 2 * c.code.size());
    }
  }
}

// Records each bus transfer; every byte reads as the low byte of its address.
struct PieceBus : ThumbCore::Bus {
  std::vector<std::pair<std::uint32_t, unsigned>> transfers;
  // Values that depend on the address make a wrongly joined load visible. A halfword read at
  // 0x40010802 returns 0x0302: byte 0x02 at the lower address, 0x03 above it.
  bool read(std::uint32_t address, unsigned size, std::uint32_t& value) override {
    transfers.emplace_back(address, size);
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= ((address + i) & 0xFF) << (8 * i);
    return true;
  }
  bool write(std::uint32_t address, std::uint32_t, unsigned size) override {
    transfers.emplace_back(address, size);
    return true;
  }
};

// Each piece is aligned to its own size. A word at offset 1 goes out as a byte at 1, a halfword at
// 2 and a byte at 4; a halfword at an odd address goes out as two bytes. The order is checked too,
// since a register with side effects would notice it.
TEST(ThumbCoreBus, UnalignedAccessesReachTheBusAsAlignedPieces) {
  using Pieces = std::vector<std::pair<std::uint32_t, unsigned>>;
  // An address the core passes to its bus rather than to its own flash or RAM. Its low byte is
  // 0x00, so the bytes read from it count up 0, 1, 2 and the expected words can be read off
  // directly.
  constexpr std::uint32_t kP = 0x40010800;
  struct Case {
    const char* what;
    std::uint16_t code;
    std::uint32_t address;
    Pieces pieces;
    std::uint32_t r0;  // after a load
  } const cases[] = {
      {"ldr, aligned", 0x6808, kP, {{kP, 4}}, 0x03020100},
      {"ldr at offset 1", 0x6808, kP + 1, {{kP + 1, 1}, {kP + 2, 2}, {kP + 4, 1}}, 0x04030201},
      {"ldr at offset 2", 0x6808, kP + 2, {{kP + 2, 2}, {kP + 4, 2}}, 0x05040302},
      {"ldr at offset 3", 0x6808, kP + 3, {{kP + 3, 1}, {kP + 4, 2}, {kP + 6, 1}}, 0x06050403},
      {"ldrh at an odd address", 0x8808, kP + 1, {{kP + 1, 1}, {kP + 2, 1}}, 0x0201},
      {"str at offset 1", 0x6008, kP + 1, {{kP + 1, 1}, {kP + 2, 2}, {kP + 4, 1}}, 0},
      {"strh at an odd address", 0x8008, kP + 3, {{kP + 3, 1}, {kP + 4, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bus and core for each case, so transfers starts empty. The set-up below does by hand
    // what load() does in the fixture, which is tied to a TableBus.
    PieceBus bus;
    ThumbCore core{bus};
    core.flash()[0x100] = static_cast<std::uint8_t>(c.code);
    core.flash()[0x101] = static_cast<std::uint8_t>(c.code >> 8);
    core.code_changed(kCode, 2);
    ThumbState s;
    s.r[1] = c.address;
    s.r[13] = memory_map::kRamBase + 0x1000;
    s.r[15] = kCode;
    core.set_state(s);
    ASSERT_EQ(core.step().outcome, Outcome::Completed);
    // Exact equality also shows that fetching the instruction from flash makes no bus transfer.
    EXPECT_EQ(bus.transfers, c.pieces);
    // 0 marks the stores, which have no loaded value to check. A load case expecting 0 would be
    // skipped here without notice.
    if (c.r0 != 0) {
      EXPECT_EQ(core.state().r[0], c.r0);
    }
  }
}

TEST_F(ThumbCoreTest, UnalignedWordLoadRunsWithoutTheTrap) {
  ThumbState s;
  // The word covers bytes 1 to 4 and so crosses a word boundary. It has to come from the core's
  // own RAM, because TableBus would answer 0.
  s.r[1] = memory_map::kRamBase + 1;
  core.ram()[1] = 0x11;
  core.ram()[2] = 0x22;
  core.ram()[3] = 0x33;
  core.ram()[4] = 0x44;
  load({0x6808}, s);
  EXPECT_EQ(core.step().outcome, Outcome::Completed);
  EXPECT_EQ(core.state().r[0], 0x44332211u);
}

// Loads and stores at the ends of RAM and flash: the last bytes are reached
// with nothing of what lies past them, an access across an end faults
// precisely (BFAR the access's address) and changes nothing.
TEST_F(ThumbCoreTest, AccessesAtTheEndsOfRamAndFlash) {
  using namespace memory_map;
  // Both are the first address past the memory, so a word at end - 4 still fits and one at end - 2
  // does not.
  constexpr std::uint32_t kRamEnd = kRamBase + kRamSize, kFlashEnd = kFlashBase + kFlashSize;
  // It serves both as r0's starting value and as the table's mark for a faulting case, so no
  // successful load in the table may expect it.
  constexpr std::uint32_t kFault = 0xDEADu;  // r0 stays as it was
  // The last eight bytes are 0x91 to 0x98 in RAM and 0xA1 to 0xA8 in flash, so the word at RAM's
  // end - 4 reads 0x98979695. The ldrsb adds r2, which is 0, and extends the sign of 0x98. The
  // alias is flash seen from address 0, hence addresses built from kFlashSize alone.
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;
    std::uint32_t r1;
    std::uint32_t r0;  // after, or kFault: a bus fault at `r1`, or at `fault_at` when set
    // Needed where the failing word is not the first: the ldm from RAM's end - 4 can read its
    // first word, and the fault is at the second, at kRamEnd. r0 must keep its old value even so.
    std::uint32_t fault_at = 0;
  } const cases[] = {
      {"ldr of RAM's last word", {0x6808}, kRamEnd - 4, 0x98979695},
      {"ldrh of RAM's last halfword", {0x8808}, kRamEnd - 2, 0x9897},
      {"ldrb of RAM's last byte", {0x7808}, kRamEnd - 1, 0x98},
      {"ldrsb of RAM's last byte", {0x5688}, kRamEnd - 1, 0xFFFFFF98},
      {"ldrb before nonzero bytes", {0x7808}, kRamEnd - 4, 0x95},
      {"ldrh before nonzero bytes", {0x8808}, kRamEnd - 4, 0x9695},
      {"ldr across RAM's end", {0x6808}, kRamEnd - 2, kFault},
      {"ldrh across RAM's end", {0x8808}, kRamEnd - 1, kFault},
      {"ldr of flash's last word", {0x6808}, kFlashEnd - 4, 0xA8A7A6A5},
      {"ldrb of flash's last byte", {0x7808}, kFlashEnd - 1, 0xA8},
      {"ldr across flash's end", {0x6808}, kFlashEnd - 2, kFault},
      {"ldr of the alias's last word", {0x6808}, kFlashSize - 4, 0xA8A7A6A5},
      {"ldr across the alias's end", {0x6808}, kFlashSize - 2, kFault},
      {"ldm of RAM's last two words", {0xC905}, kRamEnd - 8, 0x94939291},
      {"ldm across RAM's end", {0xC905}, kRamEnd - 4, kFault, kRamEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint32_t i = 0; i < 8; ++i) {
      core.ram()[kRamSize - 8 + i] = static_cast<std::uint8_t>(0x91 + i);
      core.flash()[kFlashSize - 8 + i] = static_cast<std::uint8_t>(0xA1 + i);
    }
    ThumbState s;
    s.r[0] = kFault;
    s.r[1] = c.r1;
    load(c.code, s);
    const StepResult r = core.step();
    EXPECT_EQ(core.state().r[0], c.r0);
    if (c.r0 == kFault) {
      ASSERT_EQ(r.outcome, Outcome::Fault);
      EXPECT_EQ(r.exception, exc::BusFault);
      EXPECT_EQ(r.address, c.fault_at != 0 ? c.fault_at : c.r1);
      EXPECT_EQ(core.state().r[1], c.r1);  // no writeback
    } else {
      EXPECT_EQ(r.outcome, Outcome::Completed);
    }
  }
}

// Stores write their bytes and no others; one across RAM's end faults
// precisely.
TEST_F(ThumbCoreTest, StoresAtTheEndOfRam) {
  using namespace memory_map;
  constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;
  using Bytes = std::vector<std::uint8_t>;  // RAM's last eight bytes after
  // r0 is 0xA1B2C3D4 and lands as D4 C3 B2 A1, lowest byte first; strh and strb store only the
  // first two or one of these. The stm stores r0 and then r2, 0x11112222, as 22 22 11 11.
  struct Case {
    const char* what;
    std::uint16_t code;
    std::uint32_t r1;
    bool faults;
    Bytes after;
  } const cases[] = {
      {"str of RAM's last word", 0x6008, kRamEnd - 4, false, {1, 2, 3, 4, 0xD4, 0xC3, 0xB2, 0xA1}},
      {"strh of RAM's last halfword", 0x8008, kRamEnd - 2, false, {1, 2, 3, 4, 5, 6, 0xD4, 0xC3}},
      {"strb of RAM's last byte", 0x7008, kRamEnd - 1, false, {1, 2, 3, 4, 5, 6, 7, 0xD4}},
      {"strb between bytes", 0x7008, kRamEnd - 6, false, {1, 2, 0xD4, 4, 5, 6, 7, 8}},
      {"strh between bytes, unaligned", 0x8008, kRamEnd - 5, false, {1, 2, 3, 0xD4, 0xC3, 6, 7, 8}},
      {"stm of RAM's last two words", 0xC105, kRamEnd - 8, false, {0xD4, 0xC3, 0xB2, 0xA1, 0x22, 0x22, 0x11, 0x11}},
      {"str across RAM's end", 0x6008, kRamEnd - 2, true, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"strh across RAM's end", 0x8008, kRamEnd - 1, true, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled again for each case, since the stores of earlier cases have overwritten these bytes.
    for (std::uint32_t i = 0; i < 8; ++i) core.ram()[kRamSize - 8 + i] = static_cast<std::uint8_t>(1 + i);
    ThumbState s;
    s.r[0] = 0xA1B2C3D4;
    s.r[1] = c.r1;
    s.r[2] = 0x11112222;
    load({c.code}, s);
    const StepResult r = core.step();
    EXPECT_EQ(r.outcome, c.faults ? Outcome::Fault : Outcome::Completed);
    if (c.faults) {
      // The reported address is where the access starts, still inside RAM, and not the first byte
      // beyond the end.
      EXPECT_EQ(r.address, c.r1);
      EXPECT_TRUE(r.write);
    }
    // For a faulting store this rules out a partial write: strh at end - 1 must leave the last
    // byte at 8 although that byte alone would fit.
    EXPECT_EQ(Bytes(core.ram() + kRamSize - 8, core.ram() + kRamSize), c.after);
  }
}

TEST_F(ThumbCoreTest, BranchesAndReturns) {
  // bx r1 to an even address: the next instruction faults INVSTATE.
  ThumbState s;
  // bx copies bit 0 of its target into T. The even address clears T, yet the bx itself completes;
  // the fault belongs to the instruction at the target, and PC stays there.
  s.r[1] = kCode + 8;
  load({0x4708}, s);
  EXPECT_EQ(core.step().outcome, Outcome::Completed);
  const StepResult invstate = core.step();
  EXPECT_EQ(invstate.outcome, Outcome::Fault);
  EXPECT_EQ(invstate.cfsr_bit, Scb::kInvstate);
  EXPECT_EQ(core.state().r[15], kCode + 8);

  // bx lr with EXC_RETURN in handler mode; the same in thread mode is a plain branch.
  s = {};
  s.r[14] = 0xFFFFFFF9;
  // A nonzero exception number in the low bits of xPSR is what puts the core in handler mode.
  s.xpsr = kT | 15;
  load({0x4770}, s);
  const StepResult ret = core.step();
  EXPECT_EQ(ret.outcome, Outcome::ExceptionReturn);
  EXPECT_EQ(ret.address, 0xFFFFFFF9u);
  s.xpsr = kT;
  load({0x4770}, s);
  EXPECT_EQ(core.step().outcome, Outcome::Completed);
  // In thread mode 0xFFFFFFF9 is an ordinary target with bit 0 set, so T stays set and the branch
  // completes. The fault comes one step later, from fetching at an address that holds no
  // executable memory.
  const StepResult fetch = core.step();
  EXPECT_EQ(fetch.exception, exc::MemManage);
  EXPECT_EQ(fetch.cfsr_bit, Scb::kIaccviol);

  // pop {r0, pc} returning from a handler loads r0 and moves SP.
  s = {};
  s.xpsr = kT | 15;
  s.r[13] = memory_map::kRamBase + 0x100;
  const std::uint32_t words[2] = {0xABCD, 0xFFFFFFF9};
  std::memcpy(core.ram() + 0x100, words, 8);
  load({0xBD01}, s);
  const StepResult pop = core.step();
  EXPECT_EQ(pop.outcome, Outcome::ExceptionReturn);
  EXPECT_EQ(core.state().r[0], 0xABCDu);
  // SP has moved by the two popped words only, 0x100 to 0x108. step() reports the exception return
  // and leaves taking the exception frame off the stack to its caller.
  EXPECT_EQ(core.state().r[13], memory_map::kRamBase + 0x108);
}

TEST_F(ThumbCoreTest, StackPointerBitsOneAndZeroStayClear) {
  // mov sp, r0 with r0 odd, then push {r0, r1}: SP is word-aligned, the
  // push lands below it and does not trap.
  ThumbState s;
  // The low bits of 0x103 are 11, and writing SP drops both, giving 0x100. The push of two words
  // then ends at 0xF8.
  s.r[0] = memory_map::kRamBase + 0x103;
  load({0x4685, 0xB403}, s);
  core.step();
  EXPECT_EQ(core.state().r[13], memory_map::kRamBase + 0x100);
  EXPECT_EQ(core.step().outcome, Outcome::Completed);
  EXPECT_EQ(core.state().r[13], memory_map::kRamBase + 0xF8);
  // The lowest-numbered register goes to the lowest address. r0 keeps its odd value, because only
  // SP is aligned.
  EXPECT_EQ(core.load32(memory_map::kRamBase + 0xF8), memory_map::kRamBase + 0x103);
}

TEST_F(ThumbCoreTest, RegisterAccessThatNoDeviceAnswersCompletesThenFaults) {
  ThumbState s;
  // The one address TableBus refuses. Unlike the faults that leave the state as it was, this one
  // is reported after the load has taken effect: r0 holds the 0 from the bus and PC is past the
  // instruction.
  s.r[1] = 0x40000000;
  s.r[0] = 0x1234;
  load({0x6808}, s);
  const StepResult r = core.step();
  EXPECT_EQ(r.outcome, Outcome::Fault);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.address, 0x40000000u);
  EXPECT_EQ(core.state().r[0], 0u);
  EXPECT_EQ(core.state().r[15], kCode + 2);
}

TEST_F(ThumbCoreTest, ProcessStackFollowsControlSpsel) {
  // msr control, r0 (r0 = 2), in thread mode: SP becomes PSP.
  ThumbState s;
  s.r[0] = 2;
  // r[13] is the stack pointer in use. Setting SPSEL saves it as MSP and brings in PSP, so 0x800
  // moves to msp and 0x400 becomes r[13].
  s.r[13] = memory_map::kRamBase + 0x800;
  s.psp = memory_map::kRamBase + 0x400;
  load({0xF380, 0x8814}, s);
  ASSERT_EQ(core.step().outcome, Outcome::Completed);
  const ThumbState after = core.state();
  EXPECT_EQ(after.control, 2u);
  EXPECT_EQ(after.r[13], memory_map::kRamBase + 0x400);
  EXPECT_EQ(after.msp, memory_map::kRamBase + 0x800);
}

TEST_F(ThumbCoreTest, StoreIntoCodeInRamIsSeenByTheNextExecution) {
  // In RAM: str r1, [r2]; movs r0, #1  -- the store rewrites the movs to movs r0, #2.
  ThumbState s;
  // 0x2002 encodes movs r0, #2. The str writes a whole word at RAM offset 2, so it also clears the
  // halfword after the movs; that address is not word-aligned, which is allowed with the trap off.
  s.r[1] = 0x2002;
  s.r[2] = memory_map::kRamBase + 2;
  const std::uint16_t code[2] = {0x6011, 0x2001};
  std::memcpy(core.ram(), code, 4);
  s.r[15] = memory_map::kRamBase;
  s.r[13] = memory_map::kRamBase + 0x1000;
  core.set_state(s);
  // The movs is decoded before the store runs.
  EXPECT_FALSE(core.breakpoint_marked(memory_map::kRamBase + 2));
  core.step();
  core.step();
  // A 1 here would mean that the second step ran the old decoded movs instead of the one just
  // stored.
  EXPECT_EQ(core.state().r[0], 2u);
}

}  // namespace
}  // namespace vboard
