#include "cpu/thumb_decode.h"

#include "cpu/thumb.h"

namespace vboard::thumb {

namespace {

constexpr std::uint8_t kSp = 13;

int bits_set(unsigned v) { return __builtin_popcount(v); }

Instruction make(Kind kind, unsigned length) {
  Instruction i;
  i.kind = kind;
  i.length = static_cast<std::uint8_t>(length);
  return i;
}

Instruction transfer(Kind kind, unsigned length, unsigned rn, int count, int offset) {
  Instruction i = make(kind, length);
  i.rn = static_cast<std::uint8_t>(rn);
  i.count = static_cast<std::uint8_t>(count);
  i.offset = static_cast<std::int16_t>(offset);
  return i;
}

Instruction decode16(std::uint16_t h) {
  if (is_it(h)) {
    Instruction i = make(Kind::It, 2);
    i.count = static_cast<std::uint8_t>(it_block_size(h));
    return i;
  }
  if (is_wfi(h) || is_wfe(h)) return make(Kind::Sleep, 2);
  if (is_cps_enable(h)) return make(Kind::MayUnmask, 2);
  if ((h & 0xF000) == 0xC000) {  // stmia / ldmia rn!, {list}
    const int n = bits_set(h & 0xFF);
    return transfer(Kind::Multiple, 2, (h >> 8) & 7, n, 0);
  }
  if ((h & 0xFE00) == 0xB400) {  // push {list, lr}
    const int n = bits_set(h & 0x1FF);
    return transfer(Kind::Multiple, 2, kSp, n, -4 * n);
  }
  if ((h & 0xFE00) == 0xBC00) {  // pop {list, pc}
    return transfer(Kind::Multiple, 2, kSp, bits_set(h & 0x1FF), 0);
  }
  return make(Kind::Plain, 2);
}

Instruction decode32(std::uint16_t h1, std::uint16_t h2) {
  if (is_msr(h1)) return make(Kind::MayUnmask, 4);
  const unsigned rn = h1 & 0xF;
  switch (h1 & 0xFFD0) {
    case 0xE880:  // stm.w (increment after)
    case 0xE890:  // ldm.w, pop.w
      return transfer(Kind::Multiple, 4, rn, bits_set(h2 & 0xDFFF), 0);
    case 0xE900:  // stmdb, push.w
    case 0xE910: {  // ldmdb
      const int n = bits_set(h2 & 0xDFFF);
      return transfer(Kind::Multiple, 4, rn, n, -4 * n);
    }
    default:
      break;
  }
  if ((h1 & 0xFE40) == 0xE840) {
    const bool p = h1 & (1u << 8), u = h1 & (1u << 7), w = h1 & (1u << 5);
    const int imm = 4 * (h2 & 0xFF);
    if (p || w) {
      // ldrd/strd; literal forms (rn = pc) are aligned by construction.
      if (rn == 15) return make(Kind::Plain, 4);
      return transfer(Kind::Dual, 4, rn, 2, p ? (u ? imm : -imm) : 0);
    }
    if (!u && (h1 & 0xFFE0) == 0xE840) return transfer(Kind::Exclusive, 4, rn, 1, imm);  // strex / ldrex
  }
  if (((h1 & 0xFFF0) == 0xFB90 || (h1 & 0xFFF0) == 0xFBB0) && (h2 & 0xF0F0) == 0xF0F0) {
    Instruction i = make(Kind::Divide, 4);
    i.rm = static_cast<std::uint8_t>(h2 & 0xF);
    return i;
  }
  return make(Kind::Plain, 4);
}

}  // namespace

Instruction decode(std::uint16_t first, std::uint16_t second) {
  return is_32bit(first) ? decode32(first, second) : decode16(first);
}

}  // namespace vboard::thumb
