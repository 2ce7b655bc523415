// What an iteration of a small loop overwrites before it reads it: the
// registers and flags whose values at the loop's head make no difference to
// the iteration, nor to the state it leaves at the head again (they are
// recomputed, typically from what the loop reads of memory).
//
// Only a straight loop is looked into: from the head, 16-bit instructions
// that neither branch nor write PC, SP or the IT state, ending in b or b<c>
// back to the head. Anything else, or a loop longer than kMostInstructions,
// overwrites nothing as far as this tells.
#pragma once

#include <cstdint>

namespace vboard::loop_liveness {

// Bit n for rn (r0-r14); the flags at their places in xPSR.
inline constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
inline constexpr std::uint32_t kFlags = kN | kZ | kC | kV;
inline constexpr unsigned kMostInstructions = 16;

namespace detail {

// One instruction's reads and writes: registers by bit, flags as above.
struct Access {
  bool known = false;
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

constexpr std::uint32_t bit(unsigned r) { return 1u << r; }

// A 16-bit instruction outside an IT block that neither branches nor writes
// PC or SP; known is false for any other.
constexpr Access access_of(std::uint16_t h) {
  const unsigned lo = h & 7, mid = (h >> 3) & 7, hi8 = (h >> 8) & 7;
  Access a;
  a.known = true;
  switch (h >> 11) {
    case 0x00: case 0x01: case 0x02:  // lsls, lsrs, asrs Rd, Rm, #imm
      a.reads = bit(mid);
      a.writes = bit(lo) | kN | kZ;
      // lsls #0 is movs and keeps C; the others shift a bit out into it.
      if ((h >> 11) != 0 || ((h >> 6) & 0x1F) != 0) a.writes |= kC;
      return a;
    case 0x03:  // adds/subs Rd, Rn, Rm or #imm3
      a.reads = bit(mid) | ((h & 0x400) ? 0 : bit((h >> 6) & 7));
      a.writes = bit(lo) | kFlags;
      return a;
    case 0x04:  // movs Rd, #imm8
      a.writes = bit(hi8) | kN | kZ;
      return a;
    case 0x05:  // cmp Rn, #imm8
      a.reads = bit(hi8);
      a.writes = kFlags;
      return a;
    case 0x06: case 0x07:  // adds, subs Rdn, #imm8
      a.reads = bit(hi8);
      a.writes = bit(hi8) | kFlags;
      return a;
    case 0x08: {
      if ((h & 0x0400) == 0) {  // data processing, register
        const unsigned op = (h >> 6) & 0xF;
        const std::uint32_t rdn = bit(lo), rm = bit(mid);
        switch (op) {
          case 0x0: case 0x1: case 0xC: case 0xD: case 0xE:  // ands, eors, orrs, muls, bics
            a.reads = rdn | rm;
            a.writes = rdn | kN | kZ;
            return a;
          case 0x2: case 0x3: case 0x4: case 0x7:  // lsls, lsrs, asrs, rors by register: C only when it shifts
            a.reads = rdn | rm;
            a.writes = rdn | kN | kZ;
            return a;
          case 0x5: case 0x6:  // adcs, sbcs
            a.reads = rdn | rm | kC;
            a.writes = rdn | kFlags;
            return a;
          case 0x8:  // tst
            a.reads = rdn | rm;
            a.writes = kN | kZ;
            return a;
          case 0x9:  // rsbs Rd, Rn, #0
            a.reads = rm;
            a.writes = rdn | kFlags;
            return a;
          case 0xA: case 0xB:  // cmp, cmn
            a.reads = rdn | rm;
            a.writes = kFlags;
            return a;
          default:  // mvns
            a.reads = rm;
            a.writes = rdn | kN | kZ;
            return a;
        }
      }
      // add, cmp, mov with high registers; bx, blx
      const unsigned rdn = ((h >> 4) & 8) | lo, rm = (h >> 3) & 0xF;
      const unsigned op = (h >> 8) & 3;
      if (op == 3 || rdn >= 13 || rm >= 13) return Access{};
      if (op == 0) {
        a.reads = bit(rdn) | bit(rm);
        a.writes = bit(rdn);
      } else if (op == 1) {
        a.reads = bit(rdn) | bit(rm);
        a.writes = kFlags;
      } else {
        a.reads = bit(rm);
        a.writes = bit(rdn);
      }
      return a;
    }
    case 0x09:  // ldr Rt, [pc, #imm8]
      a.writes = bit(hi8);
      return a;
    case 0x0A: case 0x0B: {  // loads and stores, register offset
      const unsigned op = (h >> 9) & 7;
      a.reads = bit(mid) | bit((h >> 6) & 7);
      if (op < 3) {
        a.reads |= bit(lo);  // str, strh, strb
      } else {
        a.writes = bit(lo);
      }
      return a;
    }
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11:  // str/ldr, strb/ldrb, strh/ldrh #imm5
      a.reads = bit(mid);
      if (h & 0x0800) {
        a.writes = bit(lo);
      } else {
        a.reads |= bit(lo);
      }
      return a;
    case 0x12: case 0x13:  // str/ldr Rt, [sp, #imm8]
      a.reads = bit(13);
      if (h & 0x0800) {
        a.writes = bit(hi8);
      } else {
        a.reads |= bit(hi8);
      }
      return a;
    case 0x14:  // adr
      a.writes = bit(hi8);
      return a;
    case 0x15:  // add Rd, sp, #imm8
      a.reads = bit(13);
      a.writes = bit(hi8);
      return a;
    case 0x16: case 0x17:
      if ((h & 0xFF00) == 0xB200 || (h & 0xFFC0) == 0xBA00 || (h & 0xFFC0) == 0xBA40 || (h & 0xFFC0) == 0xBAC0) {
        a.reads = bit(mid);  // sxth, sxtb, uxth, uxtb; rev, rev16, revsh
        a.writes = bit(lo);
        return a;
      }
      if (h == 0xBF00) return a;  // nop
      return Access{};
    default:
      return Access{};
  }
}

}  // namespace detail

// What the loop at `head` overwrites before reading it in each iteration (a
// mask as above), 0 when it is not a straight loop. `fetch(address)` gives
// the halfword at an address.
template <typename Fetch>
std::uint32_t overwritten_first(std::uint32_t head, Fetch&& fetch) {
  std::uint32_t read = 0, overwritten = 0;
  std::uint32_t pc = head;
  for (unsigned n = 0; n < kMostInstructions; ++n, pc += 2) {
    const std::uint16_t h = fetch(pc);
    // b<c> or b: the end of the iteration when it goes back to the head.
    const bool conditional = (h & 0xF000) == 0xD000 && ((h >> 8) & 0xF) < 14;
    if (conditional || (h & 0xF800) == 0xE000) {
      const std::int32_t offset = conditional ? static_cast<std::int8_t>(h & 0xFF) * 2
                                              : static_cast<std::int32_t>((h & 0x7FF) ^ 0x400) * 2 - 0x800;
      if (pc + 4 + static_cast<std::uint32_t>(offset) != head) return 0;
      return overwritten;
    }
    const detail::Access a = detail::access_of(h);
    if (!a.known) return 0;
    read |= a.reads & ~overwritten;
    overwritten |= a.writes & ~read;
  }
  return 0;
}

}  // namespace vboard::loop_liveness
