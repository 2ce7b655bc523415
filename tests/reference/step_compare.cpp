#include "step_compare.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "core_peripherals/nvic.h"
#include "core_peripherals/scb.h"
#include "cpu/memory_map.h"

namespace vboard::reference {

namespace {

using namespace memory_map;

// NZCVQ, IT and T: what an instruction may change of xPSR (the exception
// number is the exception model's).
constexpr std::uint32_t kXpsrCompared = 0xF800FC00u | 0x06000000u | 0x01000000u;

bool is_32bit(std::uint16_t h1) { return (h1 >> 11) >= 0x1D; }

constexpr unsigned field(unsigned v, unsigned hi, unsigned lo) { return v >> lo & ((1u << (hi - lo + 1)) - 1); }

// The forms that fault on an unaligned address whatever CCR.UNALIGN_TRP says
// (A3.2.1): ldm/stm/push/pop, ldrd/strd, ldrex/strex and their halfword form.
// Unicorn runs them unaligned.
bool always_aligned_form(std::uint16_t h1, std::uint16_t h2) {
  if (!is_32bit(h1)) return (h1 & 0xF000) == 0xC000 || (h1 & 0xF600) == 0xB400;  // ldm/stm, push/pop
  if ((h1 & 0xFE40) == 0xE800) return true;                                      // ldm.w/stm.w
  if ((h1 & 0xFE40) != 0xE840) return false;
  if (h1 & 0x0120) return true;                                  // ldrd/strd
  return !(h1 & 0x0080) || field(h2, 7, 4) == 5;                 // ldrex/strex, ldrexh/strexh
}

// A single halfword or word load or store: with CCR.UNALIGN_TRP set these
// fault on an unaligned address (B3.2.8); Unicorn has no such trap.
bool single_access(std::uint16_t h1) {
  if (!is_32bit(h1))
    return (h1 & 0xF000) == 0x5000 || (h1 & 0xF000) == 0x6000 || (h1 & 0xF000) == 0x8000 ||
           (h1 & 0xF000) == 0x9000 || (h1 & 0xF800) == 0x4800;
  return (h1 & 0xFE00) == 0xF800 && field(h1, 6, 5) != 0 && field(h1, 6, 5) != 3;
}

// Encodings ARMv7-M leaves UNDEFINED, or gives to the DSP extension the M3
// does not have, that Unicorn 2.0.1 runs: the rule, or null.
const char* undefined_on_m3(std::uint16_t h1, std::uint16_t h2) {
  if (!is_32bit(h1)) {
    if ((h1 & 0xFFF7) == 0xB650) return "setend is not an ARMv7-M instruction: UNDEFINED (A5.2.5)";
    return nullptr;
  }
  const unsigned rn = h1 & 0xF;
  if ((h1 & 0xFF00) == 0xFA00 && field(h2, 15, 12) == 0xF) {  // data processing (register)
    const unsigned op1 = field(h1, 7, 4), op2 = field(h2, 7, 4);
    if (op1 < 8 && (op2 & 8) && (op1 == 2 || op1 == 3 || ((op1 <= 1 || op1 == 4 || op1 == 5) && rn != 15)))
      return "sxtab16/uxtab16/sxtb16/uxtb16 and the accumulating extends are the DSP extension's: UNDEFINED on the "
             "M3 (A5.3.12)";
    if (op1 >= 8 && op2 < 8 && (op1 & 7) != 3 && (op1 & 7) != 7 && (op2 & 3) != 3)
      return "the parallel additions and subtractions are the DSP extension's: UNDEFINED on the M3 (A5.3.12)";
    if ((op1 & 0xC) == 0x8 && (op2 & 0xC) == 0x8 && ((op1 & 3) == 0 || ((op1 & 3) == 2 && (op2 & 3) == 0)))
      return "qadd/qdadd/qsub/qdsub and sel are the DSP extension's: UNDEFINED on the M3 (A5.3.12)";
    return nullptr;
  }
  if ((h1 & 0xFF80) == 0xFB00 && field(h2, 7, 6) == 0) {  // multiply, multiply-accumulate
    const unsigned op1 = field(h1, 6, 4), op2 = field(h2, 5, 4);
    if (op1 == 1 || (op1 >= 2 && op1 <= 6 && op2 <= 1) || (op1 == 7 && op2 == 0))
      return "the halfword, dual and most-significant-word multiplies and usad8/usada8 are the DSP extension's: "
             "UNDEFINED on the M3 (A5.3.14)";
    return nullptr;
  }
  if ((h1 & 0xFF80) == 0xFB80) {  // long multiply, divide
    const unsigned op1 = field(h1, 6, 4), op2 = field(h2, 7, 4);
    if ((op1 == 4 && ((op2 & 0xC) == 8 || (op2 & 0xE) == 0xC)) || (op1 == 5 && (op2 & 0xE) == 0xC) ||
        (op1 == 6 && op2 == 6))
      return "smlalxy, smlald, smlsld and umaal are the DSP extension's: UNDEFINED on the M3 (A5.3.15)";
    return nullptr;
  }
  if ((h1 & 0xFB70) == 0xF320 && !(h2 & 0x8000) && (h2 & 0x70C0) == 0)
    return "ssat16/usat16 are the DSP extension's: UNDEFINED on the M3 (A5.3.3)";
  if ((h1 & 0xFFE0) == 0xEAC0) return "pkhbt/pkhtb are the DSP extension's: UNDEFINED on the M3 (A5.3.11)";
  if ((h1 & 0xF800) == 0xF000 && (h2 & 0xD000) == 0xC000)
    return "blx (immediate) changes to ARM state, which ARMv7-M does not have: UNDEFINED (A5.3.4)";
  if ((h1 & 0xFFE0) == 0xF3C0 && (h2 & 0xD000) == 0x8000)
    return "bxj and subs pc, lr are not ARMv7-M instructions: UNDEFINED (A5.3.4)";
  if ((h1 & 0xFFE0) == 0xE8C0 && field(h2, 7, 4) == 7)
    return "ldrexd/strexd are not ARMv7-M instructions: UNDEFINED (A5.3.6)";
  if ((h1 & 0xFF10) == 0xF900) return "a store with bit 8 set (a signed store) is unallocated: UNDEFINED (A5.3.10)";
  if ((h1 & 0xFE1F) == 0xF80F && field(h1, 6, 5) != 3)
    return "str/strb/strh with Rn = PC are UNDEFINED (STR, STRB, STRH (immediate) T3)";
  return nullptr;
}

// The compare forms of 32-bit data processing: and, eor, add, sub with S
// and Rd = PC are tst, teq, cmn, cmp.
bool compare_form(unsigned op, bool s) { return s && (op == 0 || op == 4 || op == 8 || op == 13); }

// Encodings the manual calls UNPREDICTABLE that the core faults on (its
// choice, in docs/cpu-core.md): the rule, or null.
const char* unpredictable(std::uint16_t h1, std::uint16_t h2) {
  if (!is_32bit(h1)) {
    if ((h1 & 0xFFE0) == 0xB660 && ((h1 & 0xC) || !(h1 & 3)))
      return "cps with its (0) bits set or naming neither I nor F is UNPREDICTABLE (CPS T1)";
    if (((h1 & 0xF600) == 0xB400 && !(h1 & 0x1FF)) || ((h1 & 0xF000) == 0xC000 && !(h1 & 0xFF)))
      return "push/pop/ldm/stm with no registers is UNPREDICTABLE (BitCount(registers) < 1)";
    if ((h1 & 0xFF00) == 0x4700 && (h1 & 7)) return "bx/blx with its (0) bits set is UNPREDICTABLE (BX, BLX T1)";
    return nullptr;
  }
  const unsigned rn = h1 & 0xF, rt = field(h2, 15, 12), rd8 = field(h2, 11, 8), rm = h2 & 0xF;
  const bool s = h1 >> 4 & 1;
  // Data processing with a PC destination (Rd IN {13,15} or d == 15 in each
  // instruction's decoding), other than the compare forms.
  if ((h1 & 0xFA00) == 0xF000 && !(h2 & 0x8000)) {  // modified immediate
    const unsigned op = field(h1, 8, 5);
    if (!(0x6D1Fu >> op & 1)) return nullptr;  // unallocated
    if (rd8 == 15 && !compare_form(op, s))
      return "32-bit data processing with Rd = PC is UNPREDICTABLE (other than tst/teq/cmn/cmp)";
    if (!(h1 & 0x0400) && !(h2 & 0x4000) && field(h2, 13, 12) != 0 && (h2 & 0xFF) == 0)
      return "a modified immediate replicating a zero byte is UNPREDICTABLE (ThumbExpandImm)";
    return nullptr;
  }
  if ((h1 & 0xFE00) == 0xEA00 && !(h2 & 0x8000) && (0x6D1Fu >> field(h1, 8, 5) & 1) && rd8 == 15 &&
      !compare_form(field(h1, 8, 5), s))
    return "32-bit data processing with Rd = PC is UNPREDICTABLE (other than tst/teq/cmn/cmp)";
  if ((h1 & 0xFA00) == 0xF200 && !(h2 & 0x8000)) {  // plain binary immediate
    const unsigned op = field(h1, 8, 4);
    if (op & 1 || op == 2 || op == 6 || op == 8 || op == 0xE || op == 0x1E) return nullptr;  // unallocated
    if (rd8 == 15) return "adr/addw/subw/movw/movt/ssat/usat/sbfx/ubfx/bfi/bfc with Rd = PC is UNPREDICTABLE";
    return nullptr;
  }
  if ((h1 & 0xFF80) == 0xFA00 && rn == 15 && (h2 & 0xF080) == 0xF080 && (0x33u >> field(h1, 6, 4) & 1) &&
      rd8 == 15)
    return "sxth/uxth/sxtb/uxtb.w with Rd = PC is UNPREDICTABLE";
  if ((h1 & 0xFF80) == 0xFB00 && (h1 & 0x70) == 0 && (h2 & 0xE0) == 0 && rd8 == 15)
    return "mul/mla/mls with Rd = PC is UNPREDICTABLE";
  if ((h1 & 0xFF80) == 0xFB80) {
    const unsigned op1 = field(h1, 6, 4), op2 = field(h2, 7, 4);
    if (!(op1 & 1) && op2 == 0 && (rt == 15 || rd8 == 15))
      return "smull/umull/smlal/umlal with RdLo or RdHi = PC is UNPREDICTABLE";
    if ((op1 == 1 || op1 == 3) && op2 == 0xF && (rd8 == 15 || rt != 15))
      return "sdiv/udiv with Rd = PC or its (1) field clear is UNPREDICTABLE";
    return nullptr;
  }
  if ((h1 & 0xFE40) == 0xE800 && (h1 >> 7 & 3) != 0 && (h1 >> 7 & 3) != 3) {
    const bool load = h1 >> 4 & 1, writeback = h1 >> 5 & 1;
    if (rn == 15 || __builtin_popcount(h2) < 2 || (writeback && (h2 >> rn & 1)) || (h2 & 0x2000) ||
        (load ? (h2 & 0xC000) == 0xC000 : (h2 & 0x8000) != 0))
      return "ldm.w/stm.w with Rn = PC, under two registers, SP, PC (and LR) or a written-back Rn in the list is "
             "UNPREDICTABLE (LDM, STM T2)";
    return nullptr;
  }
  if ((h1 & 0xFE40) == 0xE840 && (h1 & 0x0120)) {  // ldrd/strd
    const bool load = h1 >> 4 & 1, writeback = h1 >> 5 & 1;
    if (rt >= 13 || rd8 >= 13 || (load && rt == rd8) || (writeback && (rn == rt || rn == rd8)) ||
        (rn == 15 && (writeback || !load)))
      return "ldrd/strd with SP or PC as Rt or Rt2, one register loaded twice, writeback onto Rt or Rt2, or Rn = PC "
             "stored to or written back is UNPREDICTABLE (LDRD, STRD T1)";
    return nullptr;
  }
  if ((h1 & 0xFFF0) == 0xE850 && (rd8 != 15 || rt >= 13 || rn == 15))
    return "ldrex with its (1) field clear, SP or PC is UNPREDICTABLE (LDREX T1)";
  if ((h1 & 0xFFF0) == 0xE840 && (rd8 == rn || rd8 == rt || rd8 >= 13 || rt >= 13 || rn == 15))
    return "strex with SP/PC or its status register equal to Rn or Rt is UNPREDICTABLE (STREX T1)";
  if ((h1 & 0xFFE0) == 0xE8C0 && ((h2 >> 4 & 0xE) == 4)) {
    const bool load = h1 >> 4 & 1;
    if (rd8 != 15 || (load && rm != 15) || rt >= 13 || rn == 15 || (!load && (rm >= 13 || rm == rn || rm == rt)))
      return "ldrex/strex byte or halfword with its (1) fields clear, SP/PC or a status register equal to Rn or Rt "
             "is UNPREDICTABLE (LDREXB/H, STREXB/H T1)";
    return nullptr;
  }
  if ((h1 & 0xFFF0) == 0xE8D0 && field(h2, 7, 5) == 0 && field(h2, 15, 8) != 0xF0)
    return "tbb/tbh with its (1)(1)(1)(1)(0)(0)(0)(0) field otherwise is UNPREDICTABLE (TBB, TBH T1)";
  if ((h1 & 0xFF80) == 0xFA00 && (h2 & 0xF0F0) == 0xF000 && ((rn | 2) == 15 || (rd8 | 2) == 15 || (rm | 2) == 15))
    return "lsl/lsr/asr/ror by a register with SP or PC is UNPREDICTABLE (LSL, LSR, ASR, ROR (register) T2)";
  if ((h1 & 0xFFC0) == 0xFA80 && (h2 & 0xF0C0) == 0xF080 && (field(h1, 5, 4) == 1 || (field(h1, 5, 4) == 3 && field(h2, 5, 4) == 0)) &&
      (rn != rm || rd8 >= 13 || rm >= 13))
    return "rev/rev16/revsh/rbit/clz with its two Rm fields unequal or SP/PC is UNPREDICTABLE (!Consistent(m))";
  if ((h1 & 0xFE00) == 0xF800 && !(h1 >> 7 & 1) && rn != 15 && (h2 & 0x0800) && field(h1, 6, 5) != 3 &&
      !((h1 & 0x0110) == 0x0100) && !((h1 & 0x0160) == 0x0140)) {
    const unsigned op2 = h2 >> 6 & 0x3F;
    const bool load = h1 >> 4 & 1, narrow = (h1 >> 5 & 3) < 2;
    if (load && narrow && rt == 15 && ((op2 & 0x24) == 0x24 || (op2 & 0x3C) == 0x38))
      return "a byte or halfword load to PC with writeback or unprivileged is UNPREDICTABLE (LDRB, LDRH T3, LDRBT, "
             "LDRHT)";
    if ((h2 & 0x0100) && rt == rn) return "a load or store writing back to Rt is UNPREDICTABLE (wback && n == t)";
  }
  return nullptr;
}

// Both engines fault, the same way: Unicorn's report of each fault of the
// core's.
bool same_fault(std::uint32_t cfsr_bit, const RefResult& u) {
  constexpr std::uint32_t kExcpNocp = 17, kExcpDataAbort = 4;  // Unicorn's exception numbers
  switch (cfsr_bit) {
    case Scb::kUndefinstr: return u.end == RefEnd::Undefined;
    case Scb::kNocp: return u.end == RefEnd::Undefined || (u.end == RefEnd::Other && u.interrupt == kExcpNocp);
    case Scb::kPreciserr: return u.end == RefEnd::Unmapped;
    // The M3 checks the alignment before the access; Unicorn reports an
    // unaligned access outside what is mapped as unmapped, or aborts it.
    case Scb::kUnaligned: return u.end == RefEnd::Unmapped || (u.end == RefEnd::Other && u.interrupt == kExcpDataAbort);
    default: return false;
  }
}

bool is_divide(std::uint16_t h1, std::uint16_t h2) {
  return (h1 & 0xFFD0) == 0xFB90 && (h2 & 0x00F0) == 0x00F0;  // sdiv, udiv
}

std::string hex(std::uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", v);
  return t;
}

std::string accesses(const std::vector<Access>& list) {
  std::string s;
  for (const Access& a : list) s += " " + std::to_string(a.size) + "@" + hex(a.address) + "=" + hex(a.value);
  return s.empty() ? " none" : s;
}

const char* reg_name(int i) {
  static const char* names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  return names[i];
}

}  // namespace

std::string describe_instruction(const ThumbCore& core, std::uint32_t pc) {
  const std::uint16_t h1 = core.fetch16(pc);
  char t[32];
  if (is_32bit(h1))
    std::snprintf(t, sizeof t, "%04x %04x at 0x%08x", h1, core.fetch16(pc + 2), pc);
  else
    std::snprintf(t, sizeof t, "%04x at 0x%08x", h1, pc);
  return t;
}

StepComparer::StepComparer(BusValue value) : value_(std::move(value)), core_(*this) {}

void StepComparer::flash_changed() {
  std::memcpy(unicorn_.flash(), core_.flash(), kFlashSize);
  unicorn_.code_changed();
}

bool StepComparer::read(std::uint32_t address, unsigned size, std::uint32_t& value) {
  value = value_(address, size);
  bus_reads_.push_back({address, size, value});
  return true;
}
bool StepComparer::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  bus_writes_.push_back({address, size, value});
  return true;
}

StepComparer::Outcome StepComparer::step(const ThumbState& before) {
  std::memcpy(unicorn_.ram(), core_.ram(), kRamSize);
  // Unicorn translates code again only when it runs from RAM, whose bytes
  // were just copied in (flash changes through flash_changed()).
  if (in_ram(before.r[15])) unicorn_.code_changed();
  bus_reads_.clear();
  bus_writes_.clear();
  core_.set_state(before);
  core_.restart_fetch();
  CoreRun run;
  run.before = before;
  run.result = core_.step();
  run.after = core_.state();
  run.bus_reads = bus_reads_;
  run.bus_writes = bus_writes_;
  run.unaligned_trap = unaligned_trap_;
  run.divide_trap = divide_trap_;

  // Unicorn's bus reads get the bytes the core's reads got (Unicorn splits an
  // unaligned access into aligned ones).
  const RefResult u = unicorn_.step(before, [&](std::uint32_t address, unsigned size) {
    if (const auto v = bytes_read(run.bus_reads, address, size)) return *v;
    return value_(address, size);
  });
  return judge(core_, run, u, [&]() -> std::string {
    if (std::memcmp(core_.ram(), unicorn_.ram(), kRamSize) == 0) return "";
    std::uint32_t at = 0;
    while (core_.ram()[at] == unicorn_.ram()[at]) ++at;
    return "RAM differs from " + hex(kRamBase + at);
  });
}

std::optional<std::uint32_t> bytes_read(const std::vector<Access>& reads, std::uint32_t address, unsigned size) {
  for (const Access& r : reads)
    if (address >= r.address && address + size <= r.address + r.size) {
      const std::uint64_t v = static_cast<std::uint64_t>(r.value) >> (8 * (address - r.address));
      return static_cast<std::uint32_t>(size >= 4 ? v : v & ((1u << (8 * size)) - 1));
    }
  return std::nullopt;
}

StepOutcome judge(const ThumbCore& core, const CoreRun& run, RefResult unicorn,
                  const std::function<std::string()>& ram_difference) {
  StepOutcome out;
  out.core = run.result;
  out.unicorn = std::move(unicorn);
  const ThumbState& before = run.before;
  const ThumbState& after = run.after;
  const std::vector<Access>& core_reads = run.bus_reads;
  const std::vector<Access>& core_writes = run.bus_writes;
  const std::uint32_t pc = before.r[15];
  const std::uint16_t h1 = core.fetch16(pc), h2 = core.fetch16(pc + 2);
  RefResult& u = out.unicorn;
  // A branch out of what is mapped: Unicorn stops fetching the next
  // instruction, the branch itself completed.
  if (u.end == RefEnd::FetchFault && u.fault_address != pc) u.end = RefEnd::Completed;
  if (u.end == RefEnd::FetchFault) u.end = RefEnd::Unmapped;
  // A branch to an even address: Unicorn reports the next instruction
  // invalid at the target; the branch itself completed with EPSR.T clear.
  if (u.end == RefEnd::Undefined && u.after.r[15] != pc) {
    u.end = RefEnd::Completed;
    u.after.xpsr &= ~(1u << 24);
  }
  // In thread mode a value of the EXC_RETURN form loaded into PC is a plain
  // branch there (B1.5.8); Unicorn raises its exception for it all the same.
  if (u.end == RefEnd::BranchToExcReturn && (before.xpsr & 0x1FFu) == 0) u.end = RefEnd::Completed;
  std::vector<Access> u_bus_stores;
  for (const Access& a : u.stores)
    if (!in_ram(a.address)) u_bus_stores.push_back(a);

  const std::string what = describe_instruction(core, pc) + ": ";
  const auto differ = [&](const std::string& d) { out.difference = what + d; };
  const auto excuse = [&](const char* rule) { out.excused = rule; };

  // How each ended.
  const bool core_done = out.core.outcome == vboard::Outcome::Completed || out.core.outcome == vboard::Outcome::Wfi ||
                         out.core.outcome == vboard::Outcome::Wfe || out.core.outcome == vboard::Outcome::Sev;
  if (out.core.outcome == vboard::Outcome::Fault && u.end == RefEnd::Completed) {
    if (out.core.cfsr_bit == Scb::kUnaligned && always_aligned_form(h1, h2)) {
      excuse("an unaligned ldm/stm/ldrd/strd/ldrex/strex faults whatever UNALIGN_TRP says (A3.2.1)");
      return out;
    }
    if (out.core.cfsr_bit == Scb::kDivbyzero && run.divide_trap && is_divide(h1, h2)) {
      excuse("with CCR.DIV_0_TRP set, a divide by zero is a UsageFault (B3.2.8)");
      return out;
    }
  }
  // Unicorn stops at a wait or event hint (yield, wfe, wfi, sev; 16 or 32
  // bits) with EPSR.T read as 0.
  const bool wait_hint = is_32bit(h1) ? h1 == 0xF3AF && h2 >= 0x8001 && h2 <= 0x8004
                                      : h1 == 0xBF10 || h1 == 0xBF20 || h1 == 0xBF30 || h1 == 0xBF40;
  if (wait_hint && u.end == RefEnd::Completed) u.after.xpsr |= 1u << 24;
  if (!is_32bit(h1) && h1 == 0xBF10 && u.end == RefEnd::Undefined && out.core.outcome == vboard::Outcome::Completed) {
    excuse("yield is a hint that the M3 runs as nop (A7.7.263); Unicorn's M3 calls it undefined");
    return out;
  }
  if (out.core.outcome == vboard::Outcome::Fault && out.core.cfsr_bit == Scb::kUndefinstr &&
      u.end != RefEnd::Undefined) {
    const char* rule = undefined_on_m3(h1, h2);
    if (!rule) rule = unpredictable(h1, h2);
    if (rule) {
      excuse(rule);
      return out;
    }
  }
  if (out.core.outcome == vboard::Outcome::Fault) {
    const bool usage = out.core.exception == exc::UsageFault;
    bool agree = same_fault(out.core.cfsr_bit, u);
    if (usage && run.unaligned_trap && out.core.cfsr_bit == Scb::kUnaligned && u.end == RefEnd::Completed &&
        single_access(h1)) {
      excuse("with CCR.UNALIGN_TRP set, any unaligned access is a UsageFault (B3.2.8); Unicorn has no such trap");
      agree = true;
    }
    if (!agree)
      differ("the core faults (exception " + std::to_string(out.core.exception) + ", CFSR bit " +
             hex(out.core.cfsr_bit) + "), Unicorn ends " + std::to_string(static_cast<int>(u.end)) + " (interrupt " +
             std::to_string(u.interrupt) + ", pc " + hex(u.after.r[15]) + ")");
    return out;
  }
  if (u.end == RefEnd::Undefined || u.end == RefEnd::Unmapped) {
    differ("Unicorn ends " + std::to_string(static_cast<int>(u.end)) + ", the core completes (pc " + hex(after.r[15]) +
           ")");
    return out;
  }
  if (out.core.outcome == vboard::Outcome::ExceptionReturn || u.end == RefEnd::BranchToExcReturn) {
    if (!(out.core.outcome == vboard::Outcome::ExceptionReturn && u.end == RefEnd::BranchToExcReturn)) {
      differ("only one engine returns from an exception");
      return out;
    }
    // Both: what the instruction itself did (the registers it loaded, its
    // writeback, PC on EXC_RETURN) is compared; the frame is the exception
    // model's.
  }
  if ((out.core.outcome == vboard::Outcome::Svc) != (u.end == RefEnd::Svc) ||
      (out.core.outcome == vboard::Outcome::Bkpt) != (u.end == RefEnd::Bkpt)) {
    differ("svc/bkpt: the core ends " + std::to_string(static_cast<int>(out.core.outcome)) + ", Unicorn " +
           std::to_string(static_cast<int>(u.end)));
    return out;
  }
  if (out.core.outcome == vboard::Outcome::Bkpt) return out;
  if (!core_done && out.core.outcome != vboard::Outcome::Svc && out.core.outcome != vboard::Outcome::ExceptionReturn)
    return out;

  // Registers and flags.
  // SP's bits 1-0 are always zero on the M3 (B1.4.1: a write to SP ignores
  // them); Unicorn keeps what was written.
  if (after.r[13] != u.after.r[13] && after.r[13] == (u.after.r[13] & ~3u)) {
    excuse("SP bits 1-0 read as zero (B1.4.1)");
    u.after.r[13] = after.r[13];
    if (u.after.control & 2) u.after.psp &= ~3u; else u.after.msp &= ~3u;
  }
  for (int i = 0; i < 16; ++i)
    if (after.r[i] != u.after.r[i]) {
      differ(std::string(reg_name(i)) + " is " + hex(after.r[i]) + " on the core, " + hex(u.after.r[i]) +
             " on Unicorn (before " + hex(before.r[i]) + "); bus reads: the core's" + accesses(core_reads) +
             ", Unicorn's" + accesses(u.loads));
      return out;
    }
  if ((after.xpsr & kXpsrCompared) != (u.after.xpsr & kXpsrCompared)) {
    differ("xPSR is " + hex(after.xpsr) + " on the core, " + hex(u.after.xpsr) + " on Unicorn (before " +
           hex(before.xpsr) + ")");
    return out;
  }
  // BASEPRI: the M3 implements bits 7-4 only (Unicorn keeps eight).
  const struct {
    const char* name;
    std::uint32_t core, ref;
  } specials[] = {{"PRIMASK", after.primask, u.after.primask},
                  {"FAULTMASK", after.faultmask, u.after.faultmask},
                  {"BASEPRI", after.basepri, u.after.basepri & 0xF0u},
                  {"CONTROL", after.control, u.after.control},
                  {"MSP", after.msp, u.after.msp},
                  {"PSP", after.psp, u.after.psp}};
  for (const auto& s : specials)
    if (s.core != s.ref) {
      differ(std::string(s.name) + " is " + hex(s.core) + " on the core, " + hex(s.ref) + " on Unicorn");
      return out;
    }
  // Stores: RAM as it ends, and the bus stores in order.
  if (const std::string d = ram_difference(); !d.empty()) {
    differ(d + "; Unicorn's stores:" + accesses(u.stores));
    return out;
  }
  // The core hands the bus a narrow store's whole register; what reaches
  // the bus is its low bytes.
  // Compared byte by byte, as Unicorn splits an unaligned store.
  const auto bytes = [](const std::vector<Access>& list) {
    std::vector<Access> b;
    for (const Access& a : list)
      for (unsigned i = 0; i < a.size; ++i) b.push_back({a.address + i, 1, a.value >> (8 * i) & 0xFFu});
    return b;
  };
  if (bytes(core_writes) != bytes(u_bus_stores)) {
    differ("bus stores: the core's" + accesses(core_writes) + ", Unicorn's" + accesses(u_bus_stores));
    return out;
  }
  // The bytes read, in order.
  const auto read_bytes = [](const std::vector<Access>& list) {
    std::vector<std::uint32_t> b;
    for (const Access& a : list)
      for (unsigned i = 0; i < a.size; ++i) b.push_back(a.address + i);
    return b;
  };
  if (read_bytes(u.loads) != read_bytes(core_reads)) {
    // An unaligned access: the core reads the aligned pieces it spans,
    // Unicorn the whole aligned halfwords or words around them.
    const auto aligned = [](const std::vector<Access>& list) {
      for (const Access& a : list)
        if (a.address % a.size != 0) return false;
      return !list.empty();
    };
    const std::vector<std::uint32_t> mine = read_bytes(core_reads), theirs = read_bytes(u.loads);
    bool covered = aligned(core_reads) && aligned(u.loads) && core_reads.size() > 1;
    for (std::uint32_t b : mine) covered = covered && std::find(theirs.begin(), theirs.end(), b) != theirs.end();
    for (std::uint32_t b : theirs) covered = covered && b + 4 > mine.front() && b < mine.back() + 4;
    if (covered) {
      excuse("an unaligned bus access is split into the aligned pieces it spans; Unicorn reads whole aligned "
             "words or halfwords around it (A3.2.1)");
      return out;
    }
    differ("bus reads: the core's" + accesses(core_reads) + ", Unicorn's" + accesses(u.loads));
    return out;
  }
  return out;
}

}  // namespace vboard::reference
