#include "cpu/thumb_decode.h"

#include "cpu/thumb.h"

namespace vboard::thumb {

namespace {

constexpr std::uint8_t kSp = 13;
constexpr std::uint8_t kPc = 15;

int bits_set(unsigned v) { return __builtin_popcount(v); }

Instruction make(Kind kind, unsigned length, unsigned cycles = 1) {
  Instruction i;
  i.kind = kind;
  i.length = static_cast<std::uint8_t>(length);
  i.cycles = static_cast<std::uint8_t>(cycles);
  return i;
}

// ldm/stm/push/pop of the registers in `list`: 1 + N.
Instruction multiple(unsigned length, unsigned rn, unsigned list, int offset, bool store) {
  const int count = bits_set(list);
  Instruction i = make(Kind::Multiple, length, 1 + static_cast<unsigned>(count));
  i.rn = static_cast<std::uint8_t>(rn);
  i.count = static_cast<std::uint8_t>(count);
  i.offset = static_cast<std::int16_t>(offset * count);
  i.registers = static_cast<std::uint16_t>(list);
  i.stores = store;
  return i;
}

// A single load or store of `size` bytes at Rn + offset: 2.
Instruction single(unsigned length, Access access, unsigned rn, unsigned rt, unsigned size, int offset) {
  Instruction i = make(Kind::Plain, length, 2);
  i.access = rn == kPc && access == Access::Load ? Access::LiteralLoad : access;
  i.stores = access == Access::Store;
  i.rn = static_cast<std::uint8_t>(rn);
  i.rt = static_cast<std::uint8_t>(rt);
  i.size = static_cast<std::uint8_t>(size);
  i.offset = static_cast<std::int16_t>(offset);
  return i;
}

// The same at Rn + (Rm << shift).
Instruction single_indexed(unsigned length, Access access, unsigned rn, unsigned rt, unsigned size, unsigned rm,
                           unsigned shift) {
  Instruction i = single(length, access, rn, rt, size, 0);
  i.register_offset = true;
  i.rm = static_cast<std::uint8_t>(rm);
  i.shift = static_cast<std::uint8_t>(shift);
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
  const unsigned low3 = h & 7, mid3 = (h >> 3) & 7;
  switch (h >> 12) {
    case 0x4:
      if ((h & 0xF800) == 0x4800) return single(2, Access::Load, kPc, (h >> 8) & 7, 4, 4 * (h & 0xFF));  // ldr literal
      if ((h & 0xFF87) == 0x4700) {  // bx Rm
        Instruction i = make(Kind::Plain, 2);
        i.pc_write = PcWrite::BranchRegister;
        i.rm = static_cast<std::uint8_t>((h >> 3) & 0xF);
        return i;
      }
      return make(Kind::Plain, 2);  // data processing, mul, hi-register ops, blx: 1 (+P)
    case 0x5: {  // register offset: str, strh, strb, ldrsb, ldr, ldrh, ldrb, ldrsh
      const unsigned op = (h >> 9) & 7;
      static constexpr std::uint8_t kSizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      return single_indexed(2, op < 3 ? Access::Store : Access::Load, mid3, low3, kSizes[op], (h >> 6) & 7, 0);
    }
    case 0x6:    // str/ldr word immediate
    case 0x7:    // strb/ldrb
    case 0x8: {  // strh/ldrh
      const unsigned size = (h >> 12) == 0x6 ? 4 : (h >> 12) == 0x7 ? 1 : 2;
      return single(2, (h & 0x0800) ? Access::Load : Access::Store, mid3, low3, size, size * ((h >> 6) & 0x1F));
    }
    case 0x9:  // str/ldr sp-relative
      return single(2, (h & 0x0800) ? Access::Load : Access::Store, kSp, (h >> 8) & 7, 4, 4 * (h & 0xFF));
    case 0xB:
      if ((h & 0xF500) == 0xB100) {  // cbz / cbnz
        Instruction i = make(Kind::Plain, 2);
        i.immediate_branch = true;
        return i;
      }
      if ((h & 0xFE00) == 0xB400) return multiple(2, kSp, (h & 0xFF) | ((h & 0x100) << 6), -4, true);  // push {list, lr}
      if ((h & 0xFE00) == 0xBC00) {  // pop {list, pc}
        Instruction i = multiple(2, kSp, (h & 0xFF) | ((h & 0x100) << 7), 0, false);
        if (h & 0x100) i.pc_write = PcWrite::Pop;
        return i;
      }
      return make(Kind::Plain, 2);  // sp adjust, cbz/cbnz (+P taken), extend, rev, cps, hints
    case 0xC:  // stmia / ldmia rn!, {list}
      return multiple(2, (h >> 8) & 7, h & 0xFF, 0, !(h & 0x0800));
    case 0xD:    // b<c>; udf, svc
    case 0xE: {  // b
      Instruction i = make(Kind::Plain, 2);
      i.immediate_branch = (h & 0xF000) == 0xE000 || (h & 0x0E00) != 0x0E00;
      return i;
    }
    default:
      return make(Kind::Plain, 2);  // shifts, add/sub/mov/cmp immediate, adr, b, b<c>, svc, udf
  }
}

Instruction decode32(std::uint16_t h1, std::uint16_t h2) {
  const unsigned rn = h1 & 0xF;
  const unsigned rt = (h2 >> 12) & 0xF;
  switch (h1 & 0xFFD0) {
    case 0xE880:    // stm.w (increment after)
    case 0xE890: {  // ldm.w, pop.w
      Instruction i = multiple(4, rn, h2 & 0xDFFF, 0, (h1 & 0xFFD0) == 0xE880);
      // pop.w {list, pc} is ldmia sp! with pc and without sp in the list.
      if (h1 == 0xE8BD && (h2 & 0x8000) && !(h2 & 0x2000)) i.pc_write = PcWrite::Pop;
      return i;
    }
    case 0xE900:    // stmdb, push.w
    case 0xE910:    // ldmdb
      return multiple(4, rn, h2 & 0xDFFF, -4, (h1 & 0xFFD0) == 0xE900);
    default:
      break;
  }
  if ((h1 & 0xFE40) == 0xE840) {
    const bool p = h1 & (1u << 8), u = h1 & (1u << 7), w = h1 & (1u << 5);
    const int imm = 4 * (h2 & 0xFF);
    if (p || w) {  // ldrd/strd: 1 + 2; literal forms (rn = pc) are aligned by construction
      Instruction i = make(rn == kPc ? Kind::Plain : Kind::Dual, 4, 3);
      i.stores = !(h1 & (1u << 4));
      i.rn = static_cast<std::uint8_t>(rn);
      i.count = 2;
      i.offset = static_cast<std::int16_t>(p ? (u ? imm : -imm) : 0);
      return i;
    }
    if (!u && (h1 & 0xFFE0) == 0xE840) {  // strex / ldrex: 2
      Instruction i = make(Kind::Exclusive, 4, 2);
      i.stores = !(h1 & (1u << 4));
      i.rn = static_cast<std::uint8_t>(rn);
      i.count = 1;
      i.offset = static_cast<std::int16_t>(imm);
      return i;
    }
    if ((h1 & 0xFFF0) == 0xE8D0 && (h2 & 0xFFE0) == 0xF000) return make(Kind::Plain, 4, 2);  // tbb/tbh: 2 (+P)
    Instruction i = make(Kind::Plain, 4, 2);  // ldrexb/h/d, strexb/h/d
    i.stores = !(h1 & (1u << 4));
    return i;
  }
  if (is_msr(h1)) return make(Kind::MayUnmask, 4);
  if ((h1 & 0xFF00) == 0xF800 || (h1 & 0xFF00) == 0xF900) {  // single loads and stores, pld
    const Access access = (h1 & (1u << 4)) ? Access::Load : Access::Store;
    const unsigned size = 1u << ((h1 >> 5) & 3);
    if (rn == kPc) return single(4, access, rn, rt, size, 0);                   // literal
    if (h1 & 0x0080) return single(4, access, rn, rt, size, h2 & 0xFFF);        // imm12
    if (h2 & 0x0800) {                                                          // imm8, P U W
      const bool p = h2 & (1u << 10), u = h2 & (1u << 9);
      const int imm = h2 & 0xFF;
      return single(4, access, rn, rt, size, p ? (u ? imm : -imm) : 0);
    }
    return single_indexed(4, access, rn, rt, size, h2 & 0xF, (h2 >> 4) & 3);  // register, shifted
  }
  if ((h1 & 0xFFF0) == 0xFB90 || (h1 & 0xFFF0) == 0xFBB0) {
    if ((h2 & 0xF0F0) == 0xF0F0) {  // sdiv / udiv
      Instruction i = make(Kind::Divide, 4, 2);
      i.rn = static_cast<std::uint8_t>(rn);
      i.rm = static_cast<std::uint8_t>(h2 & 0xF);
      i.is_signed = (h1 & 0xFFF0) == 0xFB90;
      return i;
    }
  }
  if ((h1 & 0xFF80) == 0xFB00) {  // mul 1, mla/mls 2
    const bool accumulate = ((h2 >> 12) & 0xF) != 0xF || (h2 & 0xF0) != 0;
    return make(Kind::Plain, 4, accumulate ? 2 : 1);
  }
  if ((h1 & 0xFF80) == 0xFB80) {  // long multiplies: smull/umull 3, smlal/umlal 4
    const unsigned op1 = (h1 >> 4) & 7;
    return make(Kind::Plain, 4, (op1 == 4 || op1 == 6) ? 4 : 3);
  }
  Instruction i = make(Kind::Plain, 4);  // data processing, b.w, bl (+P), hints, barriers, mrs
  // Branches and miscellaneous control: b<c>.w, b.w and bl, but not the
  // condition-111x space (msr, mrs, hints, barriers).
  const bool control = (h1 & 0xF800) == 0xF000 && (h2 & 0x8000);
  i.immediate_branch = control && ((h2 & 0x5000) != 0 || ((h1 >> 7) & 7) != 7);
  return i;
}

}  // namespace

Instruction decode(std::uint16_t first, std::uint16_t second) {
  Instruction i = is_32bit(first) ? decode32(first, second) : decode16(first);
  i.writes_special = writes_special(first);
  const bool special = (i.kind != Kind::Plain && i.kind != Kind::It) || i.writes_special;
  const bool unalignable = i.kind == Kind::Plain && i.size > 1 && i.access != Access::LiteralLoad;
  i.attention = static_cast<std::uint8_t>((special ? kSpecialKind : 0) | (unalignable ? kUnalignable : 0) |
                                          (i.stores ? kStores : 0) | (i.kind == Kind::It ? kOpensIt : 0) |
                                          (i.pc_write != PcWrite::None ? kWritesPc : 0));
  return i;
}

unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
  if (is_signed) {
    dividend = static_cast<std::int32_t>(dividend) < 0 ? 0u - dividend : dividend;
    divisor = static_cast<std::int32_t>(divisor) < 0 ? 0u - divisor : divisor;
  }
  if (divisor == 0 || dividend < divisor) return 2;
  const int quotient_bits = __builtin_clz(divisor) - __builtin_clz(dividend) + 1;
  const unsigned cycles = 2 + static_cast<unsigned>(quotient_bits + 2) / 3;
  return cycles > 12 ? 12 : cycles;
}

}  // namespace vboard::thumb
