#include "random_program.h"

#include <cstring>

#include "cpu/exception_model.h"
#include "cpu/memory_map.h"
#include "cpu/thumb.h"

namespace vboard::reference {

namespace {

using namespace memory_map;

// Reads the input a few bits at a time; past its end, a fixed sequence.
class Bits {
 public:
  Bits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t next32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  std::uint8_t byte() {
    if (at_ < size_) return data_[at_++];
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<std::uint8_t>(state_);
  }
  bool exhausted() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint32_t state_ = 0x9E3779B9u;
};

// An encoding form: fixed bits where the pattern has '0' or '1', input bits
// where it has 'x'. 16 characters for a 16-bit form, 32 for a 32-bit one.
struct Form {
  const char* pattern;
  unsigned weight;
};

// The Thumb encoding classes of ARMv7-M (A5.2, A5.3), each a few ways.
constexpr Form kForms[] = {
    // 16-bit
    {"000xxxxxxxxxxxxx", 6},  // shift by immediate, add/sub register and imm3
    {"001xxxxxxxxxxxxx", 6},  // mov/cmp/add/sub imm8
    {"010000xxxxxxxxxx", 6},  // data processing
    {"010001xxxxxxxxxx", 4},  // special data processing, bx, blx
    {"01001xxxxxxxxxxx", 2},  // ldr literal
    {"0101xxxxxxxxxxxx", 5},  // load/store register offset
    {"011xxxxxxxxxxxxx", 5},  // load/store word/byte immediate
    {"1000xxxxxxxxxxxx", 3},  // load/store halfword immediate
    {"1001xxxxxxxxxxxx", 3},  // load/store sp-relative
    {"1010xxxxxxxxxxxx", 2},  // adr, add sp
    {"1011xxxxxxxxxxxx", 8},  // misc: cbz, push/pop, extends, rev, it, cps, hints, bkpt
    {"10111111xxxx0000", 2},  // hints
    {"10111111xxxxxxxx", 5},  // it (and hints)
    {"1100xxxxxxxxxxxx", 3},  // ldm/stm
    {"1101xxxxxxxxxxxx", 3},  // conditional branch, udf, svc
    {"11100xxxxxxxxxxx", 1},  // b
    // 32-bit
    {"1110100xx0xxxxxxxxxxxxxxxxxxxxxx", 4},  // ldm/stm
    {"1110100xx1xxxxxxxxxxxxxxxxxxxxxx", 5},  // ldrd/strd, ldrex/strex, tbb/tbh
    {"1110101xxxxxxxxx0xxxxxxxxxxxxxxx", 6},  // data processing, shifted register
    {"11110x0xxxxxxxxx0xxxxxxxxxxxxxxx", 6},  // data processing, modified immediate
    {"11110x1xxxxxxxxx0xxxxxxxxxxxxxxx", 6},  // plain binary immediate (movw, bfi, ssat, ...)
    {"11110xxxxxxxxxxx1xxxxxxxxxxxxxxx", 3},  // branches, msr/mrs, hints, barriers
    {"111100111x1011111000xxxxxxxxxxxx", 2},  // barriers, clrex and hints, nearly always valid
    {"11111000xxx0xxxxxxxxxxxxxxxxxxxx", 5},  // store single
    {"1111100xxxx1xxxxxxxxxxxxxxxxxxxx", 6},  // load byte, halfword, word
    {"11111010xxxxxxxx1111xxxxxxxxxxxx", 5},  // data processing register: shifts, extends, rev, clz
    {"111110110xxxxxxxxxxxxxxxxxxxxxxx", 4},  // multiply, multiply-accumulate
    {"111110111xxxxxxxxxxxxxxxxxxxxxxx", 4},  // long multiply, divide
    {"111x11xxxxxxxxxxxxxxxxxxxxxxxxxx", 1},  // coprocessor: undefined here
    {"xxxxxxxxxxxxxxxx", 2},                  // anything at all
};

constexpr unsigned total_weight() {
  unsigned t = 0;
  for (const Form& f : kForms) t += f.weight;
  return t;
}

// One instruction's halfwords (1 or 2), from a form chosen by the input.
unsigned draw_instruction(Bits& bits, std::uint16_t out[2]) {
  unsigned pick = (static_cast<unsigned>(bits.byte()) << 8 | bits.byte()) % total_weight();
  const Form* form = kForms;
  while (pick >= form->weight) pick -= (form++)->weight;
  const std::size_t length = std::strlen(form->pattern);
  std::uint32_t value = 0;
  const std::uint32_t random = bits.next32();
  for (std::size_t i = 0; i < length; ++i) {
    const char c = form->pattern[i];
    const std::uint32_t bit = c == 'x' ? random >> (length - 1 - i) & 1u : static_cast<std::uint32_t>(c == '1');
    value = value << 1 | bit;
  }
  if (length == 16) {
    out[0] = static_cast<std::uint16_t>(value);
    // "anything at all" may have made the first half of a 32-bit one.
    if ((out[0] >> 11) >= 0x1D) {
      out[1] = static_cast<std::uint16_t>(bits.next32());
      return 2;
    }
    return 1;
  }
  out[0] = static_cast<std::uint16_t>(value >> 16);
  out[1] = static_cast<std::uint16_t>(value);
  return 2;
}

// Whether an instruction is UNPREDICTABLE in an IT block (`last`: as its
// last instruction): an IT, b<c>, cbz/cbnz, cps and 16-bit movs (the
// manual's InITBlock() rules); a branch or other write of PC anywhere but
// last (A7.3).
bool unpredictable_in_block(const std::uint16_t h[2], unsigned n, bool last) {
  const unsigned h1 = h[0], h2 = h[1];
  if (n == 1) {
    if (thumb::is_it(h[0]) || (h1 & 0xF500) == 0xB100 || (h1 & 0xFFE0) == 0xB660 || (h1 & 0xFFC0) == 0) return true;
    if ((h1 & 0xF000) == 0xD000 && (h1 & 0x0E00) != 0x0E00) return true;  // b<c>
    if (last) return false;
    return (h1 & 0xF800) == 0xE000 || (h1 & 0xFF00) == 0x4700 || (h1 & 0xFD87) == 0x4487 ||  // b, bx/blx, add/mov pc
           (h1 & 0xFF00) == 0xBD00;                                                       // pop {..., pc}
  }
  if ((h1 & 0xF800) == 0xF000 && (h2 & 0xD000) == 0x8000 && (h1 & 0x0380) != 0x0380) return true;  // b<c>.w
  if (last) return false;
  return ((h1 & 0xF800) == 0xF000 && (h2 & 0x8000)) ||  // b.w, bl (and the other control forms)
         ((h1 & 0xFE50) == 0xE810 && (h2 & 0x8000)) ||  // ldm.w with PC
         ((h1 & 0xFF70) == 0xF850 && (h2 >> 12) == 15) ||  // ldr.w to PC
         (h1 & 0xFFF0) == 0xE8D0;                        // tbb, tbh
}

// The instruction at `slot` of an IT block (`left` instructions of it
// including this one; 0 outside a block): drawn again until it is allowed
// there. An IT itself always has a condition and mask that are allowed
// (not firstcond 1111; 1110 only alone).
unsigned make_instruction(Bits& bits, std::uint16_t out[2], unsigned left) {
  unsigned n = 0;
  for (int tries = 0; tries < 16; ++tries) {
    n = draw_instruction(bits, out);
    if (n == 1 && thumb::is_it(out[0])) {
      if ((out[0] & 0xF0) == 0xF0) out[0] ^= 0x10;
      if ((out[0] & 0xF0) == 0xE0) out[0] = (out[0] & 0xFFF0) | 0x8;
    }
    if (left == 0 || !unpredictable_in_block(out, n, left == 1)) return n;
  }
  out[0] = 0xBF00;  // nop
  return 1;
}

// A register's starting value: mostly an address in RAM (so that loads and
// stores land there), else small numbers, edge values or anything.
std::uint32_t make_register(Bits& bits) {
  const std::uint8_t kind = bits.byte() % 8;
  const std::uint32_t v = bits.next32();
  switch (kind) {
    case 0:
    case 1:
    case 2: return kRamBase + 0x800 + (v % (kRamSize - 0x1000));
    case 3: return kRamBase + 0x800 + (v % (kRamSize - 0x1000) & ~3u);
    case 4: return v % 64;
    case 5: return (v & 1) ? 0x80000000u : 0xFFFFFFFFu;
    case 6: return kPeriphBase + (v % 0x30000);
    default: return v;
  }
}

// ConditionPassed for `cond` under xPSR's flags.
bool condition_holds(std::uint32_t xpsr, unsigned cond) {
  const bool n = xpsr >> 31 & 1, z = xpsr >> 30 & 1, c = xpsr >> 29 & 1, v = xpsr >> 28 & 1;
  bool holds;
  switch (cond >> 1) {
    case 0: holds = z; break;
    case 1: holds = c; break;
    case 2: holds = n; break;
    case 3: holds = v; break;
    case 4: holds = c && !z; break;
    case 5: holds = n == v; break;
    case 6: holds = n == v && !z; break;
    default: return true;
  }
  return (cond & 1) ? !holds : holds;
}

constexpr std::uint32_t kProgramAt = kFlashBase + 0x1000;
constexpr std::size_t kMaxInstructions = 64;

}  // namespace

StepComparer make_comparer() {
  // Each byte's value follows from its address alone, so an access split
  // into aligned pieces reads what the whole access would.
  return StepComparer([](std::uint32_t address, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      std::uint32_t h = (address + i) * 0x9E3779B1u;
      h ^= h >> 15;
      value |= (h & 0xFF) << (8 * i);
    }
    return value;
  });
}

ProgramReport run_random_program(StepComparer& comparer, const std::uint8_t* data, std::size_t size) {
  Bits bits(data, size);
  ProgramReport report;
  ThumbCore& core = comparer.core();
  const std::uint8_t traps = bits.byte();
  comparer.set_traps(traps & 1, traps & 2);

  // The program, and a literal pool of input words after it.
  std::memset(core.flash(), 0, kFlashSize);
  std::vector<std::uint32_t> addresses;
  std::uint32_t at = kProgramAt;
  unsigned left = 0;  // instructions of an IT block still to come
  for (std::size_t i = 0; i < kMaxInstructions && !(i > 0 && bits.exhausted()); ++i) {
    std::uint16_t h[2];
    const unsigned n = make_instruction(bits, h, left);
    left = n == 1 && thumb::is_it(h[0]) ? thumb::it_block_size(h[0]) : left > 0 ? left - 1 : 0;
    addresses.push_back(at);
    for (unsigned k = 0; k < n; ++k, at += 2) std::memcpy(core.flash() + (at - kFlashBase), &h[k], 2);
  }
  for (int i = 0; i < 64; ++i, at += 4) {
    const std::uint32_t w = bits.next32();
    std::memcpy(core.flash() + (at - kFlashBase), &w, 4);
  }
  core.code_changed(kFlashBase, kFlashSize);
  comparer.flash_changed();
  for (std::uint32_t i = 0; i < kRamSize; i += 4) {
    const std::uint32_t w = i * 0x01000193u ^ 0xA5A5A5A5u;
    std::memcpy(core.ram() + i, &w, 4);
  }

  ThumbState state;
  for (int r = 0; r < 13; ++r) state.r[r] = make_register(bits);
  state.r[14] = make_register(bits) | 1u;
  state.msp = kRamBase + kRamSize - 0x400 - (bits.byte() & 0x3C);
  state.psp = kRamBase + kRamSize - 0x200 - (bits.byte() & 0x3C);
  const std::uint8_t mode = bits.byte();
  state.control = mode & 2;  // SPSEL; privileged
  state.r[13] = state.control & 2 ? state.psp : state.msp;
  state.xpsr = (bits.next32() & 0xF8000000u) | (1u << 24);
  state.primask = mode >> 2 & 1;
  state.basepri = mode & 0xF0;

  for (std::size_t i = 0; i < addresses.size(); ++i) {
    state.r[15] = addresses[i];
    const StepComparer::Outcome o = comparer.step(state);
    ++report.instructions;
    if (state.xpsr & xpsr::kIt) {
      ++report.in_it_block;
      if (!condition_holds(state.xpsr, state.xpsr >> 12 & 0xF)) ++report.condition_failing;
    }
    if (!o.excused.empty()) {
      ++report.excused;
      ++report.excused_by_rule[o.excused];
    }
    if (!o.difference.empty()) report.differences.push_back(o.difference);
    // Go on from the core's state, at the next instruction of the program
    // (a branch taken or a fault leaves the IT state to the next one only
    // when it completed).
    if (o.core.outcome != vboard::Outcome::Fault || o.core.completed) state = core.state();
    if (o.core.outcome == vboard::Outcome::Fault || state.r[15] != (i + 1 < addresses.size() ? addresses[i + 1] : 0))
      state.xpsr &= ~xpsr::kIt;
    state.xpsr = (state.xpsr & ~0x1FFu) | 1u << 24;  // thread mode, Thumb
    if (state.control & 2) state.psp = state.r[13]; else state.msp = state.r[13];
    state.r[13] &= ~3u;
  }
  return report;
}

}  // namespace vboard::reference
