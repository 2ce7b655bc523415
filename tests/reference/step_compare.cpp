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

// The forms Unicorn runs without the alignment check the M3 makes whatever
// CCR.UNALIGN_TRP says: ldm/stm/push/pop, ldrd/strd, ldrex/strex
// (ARMv7-M A3.2.1: these always fault on an unaligned address).
bool always_aligned_form(std::uint16_t h1, std::uint16_t h2) {
  (void)h2;
  if (!is_32bit(h1)) return (h1 & 0xF000) == 0xC000 || (h1 & 0xF600) == 0xB400;  // ldm/stm, push/pop
  return (h1 & 0xFE00) == 0xE800 || (h1 & 0xFE40) == 0xE840;  // ldm/stm, ldrd/strd/ldrex/strex/tbb
}

// The DSP extension, which the M3 does not have: its encodings are UNDEFINED
// there (A5.3), and Unicorn's Cortex-M3 runs them.
bool dsp_extension(std::uint16_t h1, std::uint16_t h2) {
  if (!is_32bit(h1)) return false;
  const unsigned op1 = h1 >> 4 & 0xF, op2 = h2 >> 4 & 0xF, rn = h1 & 0xF;
  if ((h1 & 0xFF80) == 0xFA00 && (h2 & 0xF000) == 0xF000) {  // data processing (register), op1 0xxx
    if (op2 >= 8) return rn != 15 || op1 >= 4;                 // the extends with add, the 16-bit pair ones
    return false;
  }
  if ((h1 & 0xFF80) == 0xFA80 && (h2 & 0xF000) == 0xF000) {  // op1 1xxx
    if (op2 < 8) return true;                                  // parallel add and subtract
    const unsigned m = op1 & 3;
    return (op2 & 0xC) == 0x8 && (m == 0 || (m == 2 && (op2 & 3) == 0));  // qadd..., sel
  }
  if ((h1 & 0xFF80) == 0xFB00) {  // multiply, multiply-accumulate: mul, mla, mls only
    const unsigned op = h1 >> 4 & 7, o2 = h2 >> 4 & 3;
    return !(op == 0 && o2 <= 1);
  }
  if ((h1 & 0xFF80) == 0xFB80) {  // long multiply, divide
    const unsigned op = h1 >> 4 & 7, o2 = h2 >> 4 & 0xF;
    return !((op == 0 || op == 2 || op == 4 || op == 6) && o2 == 0) && !((op == 1 || op == 3) && o2 == 0xF);
  }
  if ((h1 & 0xFB50) == 0xF300 && (h2 & 0x8000) == 0 && (h2 & 0x70C0) == 0 && (h1 >> 5 & 1))
    return true;  // ssat16, usat16
  if ((h1 & 0xFFE0) == 0xEAC0) return true;  // pkhbt, pkhtb
  return false;
}

// A 32-bit data-processing instruction writing SP or PC where the manual
// says UNPREDICTABLE (other than the compare forms, Rd 15 with S): the core
// faults on them (its stated choice), Unicorn runs them.
bool unpredictable_destination(std::uint16_t h1, std::uint16_t h2) {
  if (!is_32bit(h1)) return false;
  const unsigned rd = h2 >> 8 & 0xF;
  const bool s = h1 >> 4 & 1;
  const bool data = ((h1 & 0xFA00) == 0xF000 && !(h2 & 0x8000)) || (h1 & 0xFE00) == 0xEA00 ||
                    ((h1 & 0xFF00) == 0xFA00 && (h2 & 0xF000) == 0xF000) || (h1 & 0xFF00) == 0xFB00;
  // The compare forms: and, eor, add, sub (tst, teq, cmn, cmp) with S.
  const unsigned op = h1 >> 5 & 0xF;
  const bool compare_form = (h1 & 0xFA00) == 0xF000 || (h1 & 0xFE00) == 0xEA00
                                ? (op == 0 || op == 4 || op == 8 || op == 13)
                                : false;
  return data && (rd == 13 || (rd == 15 && !(s && compare_form)));
}

// Other UNPREDICTABLE encodings the core faults on (its stated choice) and
// Unicorn runs: the rule for each, or null.
const char* unpredictable_form(std::uint16_t h1, std::uint16_t h2) {
  if ((h1 & 0xFFE0) == 0xB660 && ((h1 & 0xC) || !(h1 & 3)))
    return "cps with bits 3-2 set or naming neither I nor F is UNPREDICTABLE (A7.7.30): the core faults";
  if (!is_32bit(h1)) return nullptr;
  if ((h1 & 0xFFE0) == 0xE8C0 && (h2 >> 4 & 0xF) == 7)
    return "ldrexd/strexd are not ARMv7-M instructions: UNDEFINED (A5.3.8)";
  const unsigned rn = h1 & 0xF, rt = h2 >> 12, rd8 = h2 >> 8 & 0xF, rm = h2 & 0xF;
  if ((h1 & 0xFE40) == 0xE800 && (h1 >> 7 & 3) != 0 && (h1 >> 7 & 3) != 3) {
    const bool load = h1 >> 4 & 1, writeback = h1 >> 5 & 1;
    if (rn == 15 || __builtin_popcount(h2) < 2 || (writeback && (h2 >> rn & 1)) || (h2 & 0x2000) ||
        (load ? (h2 & 0xC000) == 0xC000 : (h2 & 0x8000) != 0))
      return "ldm.w/stm.w with Rn = PC, under two registers, SP, PC (and LR) or a written-back Rn in the list is "
             "UNPREDICTABLE (A7.7.40, A7.7.159): the core faults";
  }
  if ((h1 & 0xFF80) == 0xFA00 && (h2 & 0xF0F0) == 0xF000 && ((rn | 2) == 15 || (rd8 | 2) == 15 || (rm | 2) == 15))
    return "lsl/lsr/asr/ror by a register with SP or PC is UNPREDICTABLE (A7.7.68): the core faults";
  if ((h1 & 0xFFC0) == 0xFA80 && (h2 & 0xF0C0) == 0xF080 && (rn != rm || rd8 >= 13 || rm >= 13))
    return "rev/rev16/revsh/rbit/clz with its two Rm fields unequal or SP/PC is UNPREDICTABLE (A7.7.113): the core faults";
  if ((h1 & 0xFE00) == 0xF800 && !(h1 >> 7 & 1) && rn != 15 && (h2 & 0x0800)) {
    const unsigned op2 = h2 >> 6 & 0x3F;
    const bool load = h1 >> 4 & 1, narrow = (h1 >> 5 & 3) < 2;
    if (load && narrow && rt == 15 && ((op2 & 0x24) == 0x24 || (op2 & 0x3C) == 0x38))
      return "a byte or halfword load to PC with writeback or unprivileged is UNPREDICTABLE (A5.3.9): the core faults";
    if ((h2 & 0x0100) && rt == rn)
      return "a load or store writing back to Rt is UNPREDICTABLE (A7.7.158): the core faults";
  }
  if ((h1 & 0xFFF0) == 0xE840 && (rd8 == rn || rd8 == rt || rd8 >= 13 || rt >= 13 || rn == 15))
    return "strex with SP/PC or its status register equal to Rn or Rt is UNPREDICTABLE (A7.7.167): the core faults";
  if ((h1 & 0xFFE0) == 0xE8C0 && ((h2 >> 4 & 0xE) == 4)) {
    const bool load = h1 >> 4 & 1;
    if (rd8 != 15 || (load && rm != 15) || rt >= 13 || rn == 15 || (!load && (rm >= 13 || rm == rn || rm == rt)))
      return "ldrex/strex byte or halfword with its (1) fields clear, SP/PC or a status register equal to Rn or Rt "
             "is UNPREDICTABLE (A7.7.53, A7.7.168): the core faults";
  }
  return nullptr;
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
  unicorn_.code_changed();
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
    if (a.address < kRamBase || a.address >= kRamBase + kRamSize) u_bus_stores.push_back(a);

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
  // Unicorn stops at a wait or event hint with EPSR.T read as 0.
  if (!is_32bit(h1) && (h1 == 0xBF10 || h1 == 0xBF20 || h1 == 0xBF30 || h1 == 0xBF40) && u.end == RefEnd::Completed)
    u.after.xpsr |= 1u << 24;
  if (!is_32bit(h1) && h1 == 0xBF10 && u.end == RefEnd::Undefined && out.core.outcome == vboard::Outcome::Completed) {
    excuse("yield is a hint that the M3 runs as nop (A7.7.263); Unicorn's M3 calls it undefined");
    return out;
  }
  if (out.core.outcome == vboard::Outcome::Fault && out.core.cfsr_bit == Scb::kUndefinstr &&
      u.end != RefEnd::Undefined) {
    if (dsp_extension(h1, h2)) {
      excuse("the DSP extension is not part of the M3: UNDEFINED (A5.3)");
      return out;
    }
    if (unpredictable_destination(h1, h2)) {
      excuse("UNPREDICTABLE SP or PC destination: the core faults");
      return out;
    }
    if (const char* rule = unpredictable_form(h1, h2)) {
      excuse(rule);
      return out;
    }
    if (is_32bit(h1) && (h1 & 0xF800) == 0xF000 && (h2 & 0xD000) == 0xC000) {
      excuse("blx (immediate) does not exist in ARMv7-M: UNDEFINED (A5.3.4)");
      return out;
    }
  }
  if (out.core.outcome == vboard::Outcome::Fault) {
    const bool usage = out.core.exception == exc::UsageFault;
    // Both fault (which fault comes first, an alignment check or the access
    // itself, Unicorn does not say).
    bool agree = u.end == RefEnd::Undefined || u.end == RefEnd::Unmapped || u.end == RefEnd::Other;
    if (usage && run.unaligned_trap && out.core.cfsr_bit == Scb::kUnaligned && u.end == RefEnd::Completed) {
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
    if (!(out.core.outcome == vboard::Outcome::ExceptionReturn && u.end == RefEnd::BranchToExcReturn))
      differ("only one engine returns from an exception");
    return out;  // the frame is the exception model's
  }
  if ((out.core.outcome == vboard::Outcome::Svc) != (u.end == RefEnd::Svc) ||
      (out.core.outcome == vboard::Outcome::Bkpt) != (u.end == RefEnd::Bkpt)) {
    differ("svc/bkpt: the core ends " + std::to_string(static_cast<int>(out.core.outcome)) + ", Unicorn " +
           std::to_string(static_cast<int>(u.end)));
    return out;
  }
  if (out.core.outcome == vboard::Outcome::Bkpt) return out;
  if (!core_done && out.core.outcome != vboard::Outcome::Svc) return out;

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
