// ThumbCore's decoder: ARMv7-M Thumb encodings (the Cortex-M3's: no
// floating point, no DSP extension) into records of thumb_ops.h. What the
// M3 does not execute decodes to kUndefined (UNDEFINSTR), coprocessor space
// to kNoCoprocessor (NOCP).
#include "cpu/thumb.h"
#include "cpu/thumb_core.h"
#include "cpu/thumb_ops.h"

namespace vboard {

using namespace thumb_ops;

namespace {

using Record = ThumbCore::Record;

// Both ends are inclusive, so bits(0x4770, 6, 3) is 14. The field must be narrower than 32 bits,
// since the mask is built by shifting 1 by its width.
constexpr unsigned bits(unsigned v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }
constexpr unsigned bit(unsigned v, unsigned n) { return (v >> n) & 1; }

// The record has no fields of its own for these: the operation goes in `ra` and the carry hint in
// `shift_type`. The hint stays 0 for an immediate that was not rotated; decode32 passes 1 or 2 for
// a rotated one whose bit 31 is clear or set.
void dp_imm(Record& r, DpOp op, unsigned rd, unsigned rn, std::uint32_t imm, std::uint8_t setflags,
            std::uint8_t carry = 0) {
  r.op = kDpImm;
  r.ra = op;
  r.rd = static_cast<std::uint8_t>(rd);
  r.rn = static_cast<std::uint8_t>(rn);
  r.imm = imm;
  r.setflags = setflags;
  r.shift_type = carry;
}

// Plain register operands come through here as Lsl by 0, so one record form serves both shifted
// and unshifted operands.
void dp_shift(Record& r, DpOp op, unsigned rd, unsigned rn, unsigned rm, unsigned type, unsigned amount,
              std::uint8_t setflags) {
  r.op = kDpShiftImm;
  r.ra = op;
  r.rd = static_cast<std::uint8_t>(rd);
  r.rn = static_cast<std::uint8_t>(rn);
  r.rm = static_cast<std::uint8_t>(rm);
  r.shift_type = static_cast<std::uint8_t>(type);
  r.shift_amount = static_cast<std::uint8_t>(amount);
  r.setflags = setflags;
}

// DecodeImmShift.
void dp_imm_shift(Record& r, DpOp op, unsigned rd, unsigned rn, unsigned rm, unsigned type, unsigned imm5,
                  std::uint8_t setflags) {
  unsigned t = type, n = imm5;
  // A zero count field means a shift by 32 for lsr and asr, while lsl by 0 stays a plain move.
  // Callers pass the raw two-bit type field, so Lsl, Lsr, Asr and Ror must keep the encoding's
  // values 0 to 3.
  if ((type == Lsr || type == Asr) && imm5 == 0) n = 32;
  // Ror by 0 is how the encoding spells rrx, a one-bit rotate through carry. It needs its own type
  // because the raw field has no fifth value.
  if (type == Ror && imm5 == 0) {
    t = Rrx;
    n = 1;
  }
  dp_shift(r, op, rd, rn, rm, t, n, setflags);
}

// The register holding the shift amount travels in `rn`, which is free because a move has no first
// operand.
void dp_shift_reg(Record& r, unsigned rd, unsigned rm, unsigned rs, unsigned type, std::uint8_t setflags) {
  r.op = kDpShiftReg;
  r.ra = Mov;
  r.rd = static_cast<std::uint8_t>(rd);
  r.rm = static_cast<std::uint8_t>(rm);
  r.rn = static_cast<std::uint8_t>(rs);
  r.shift_type = static_cast<std::uint8_t>(type);
  r.setflags = setflags;
}

// Size and signedness share `setflags`, so kSigned must not overlap the sizes 1, 2 and 4. A
// negative offset arrives as its two's complement, and adding it to the base modulo 2^32
// subtracts.
void mem(Record& r, Op op, unsigned rt, unsigned rn, std::uint32_t offset, Addressing mode, unsigned size,
         bool is_signed = false) {
  r.op = op;
  r.rd = static_cast<std::uint8_t>(rt);
  r.rn = static_cast<std::uint8_t>(rn);
  r.imm = offset;
  r.shift_type = mode;
  r.setflags = static_cast<std::uint8_t>(size | (is_signed ? kSigned : 0));
}

void mem_reg(Record& r, Op op, unsigned rt, unsigned rn, unsigned rm, unsigned shift, unsigned size,
             bool is_signed = false) {
  // mem() must run first with offset 0; the index register and its shift are then added to the
  // record it filled.
  mem(r, op, rt, rn, 0, RegisterOffset, size, is_signed);
  r.rm = static_cast<std::uint8_t>(rm);
  r.shift_amount = static_cast<std::uint8_t>(shift);
}

// The register list is kept in `imm` with bit n standing for register n, whatever layout the
// instruction used. Callers reject bad lists beforehand; nothing is checked here.
void multiple(Record& r, Op op, unsigned rn, unsigned list, bool decrement_before, bool writeback) {
  r.op = op;
  r.rn = static_cast<std::uint8_t>(rn);
  r.imm = list;
  r.shift_type = decrement_before ? 1 : 0;
  r.setflags = writeback ? 1 : 0;
}

void simple(Record& r, Op op, unsigned rd = 0, unsigned rm = 0) {
  r.op = op;
  r.rd = static_cast<std::uint8_t>(rd);
  r.rm = static_cast<std::uint8_t>(rm);
}

// Dispatches on the top five bits. The decoder sees no IT state, so instructions whose flag
// setting depends on it are marked kFlagsOutsideIt and the decision is left to execution. Compares
// and tests use kFlags because they set flags inside a block too.
void decode16(Record& r, unsigned h) {
  const unsigned lo3 = bits(h, 2, 0), mid3 = bits(h, 5, 3), hi3 = bits(h, 8, 6);
  switch (h >> 11) {
    case 0x00:  // lsl imm (mov when 0)
    case 0x01:  // lsr imm
    case 0x02:  // asr imm
      // The top five bits are 0, 1 or 2 here and double as the shift type. For example 0x0008
      // gives Lsl by 0 of r1 into r0, which is movs r0, r1.
      dp_imm_shift(r, Mov, lo3, 0, mid3, h >> 11, bits(h, 10, 6), kFlagsOutsideIt);
      return;
    case 0x03: {
      const bool sub = bit(h, 9);
      // Bit 10 tells whether the three-bit field is a number or a register: 0x1C48 has it set and
      // decodes to adds r0, r1, #1.
      if (bit(h, 10)) {
        dp_imm(r, sub ? Sub : Add, lo3, mid3, hi3, kFlagsOutsideIt);
      } else {
        dp_shift(r, sub ? Sub : Add, lo3, mid3, hi3, Lsl, 0, kFlagsOutsideIt);
      }
      return;
    }
    case 0x04: dp_imm(r, Mov, bits(h, 10, 8), 0, h & 0xFF, kFlagsOutsideIt); return;
    case 0x05: dp_imm(r, Cmp, 0, bits(h, 10, 8), h & 0xFF, kFlags); return;
    case 0x06: dp_imm(r, Add, bits(h, 10, 8), bits(h, 10, 8), h & 0xFF, kFlagsOutsideIt); return;
    case 0x07: dp_imm(r, Sub, bits(h, 10, 8), bits(h, 10, 8), h & 0xFF, kFlagsOutsideIt); return;
    case 0x08:
      if (!bit(h, 10)) {  // data processing, register
        const unsigned rdn = lo3, rm = mid3;
        switch (bits(h, 9, 6)) {
          case 0x0: dp_shift(r, And, rdn, rdn, rm, Lsl, 0, kFlagsOutsideIt); return;
          case 0x1: dp_shift(r, Eor, rdn, rdn, rm, Lsl, 0, kFlagsOutsideIt); return;
          case 0x2: dp_shift_reg(r, rdn, rdn, rm, Lsl, kFlagsOutsideIt); return;
          case 0x3: dp_shift_reg(r, rdn, rdn, rm, Lsr, kFlagsOutsideIt); return;
          case 0x4: dp_shift_reg(r, rdn, rdn, rm, Asr, kFlagsOutsideIt); return;
          case 0x5: dp_shift(r, Adc, rdn, rdn, rm, Lsl, 0, kFlagsOutsideIt); return;
          case 0x6: dp_shift(r, Sbc, rdn, rdn, rm, Lsl, 0, kFlagsOutsideIt); return;
          case 0x7: dp_shift_reg(r, rdn, rdn, rm, Ror, kFlagsOutsideIt); return;
          case 0x8: dp_shift(r, Tst, 0, rdn, rm, Lsl, 0, kFlags); return;
          // Negation is a reverse subtract from the immediate 0, so the source register goes in as
          // Rn.
          case 0x9: dp_imm(r, Rsb, rdn, rm, 0, kFlagsOutsideIt); return;  // neg
          case 0xA: dp_shift(r, Cmp, 0, rdn, rm, Lsl, 0, kFlags); return;
          case 0xB: dp_shift(r, Cmn, 0, rdn, rm, Lsl, 0, kFlags); return;
          case 0xC: dp_shift(r, Orr, rdn, rdn, rm, Lsl, 0, kFlagsOutsideIt); return;
          case 0xD:
            r.op = kMul;
            r.rd = static_cast<std::uint8_t>(rdn);
            r.rn = static_cast<std::uint8_t>(rm);
            r.rm = static_cast<std::uint8_t>(rdn);
            r.setflags = kFlagsOutsideIt;
            return;
          case 0xE: dp_shift(r, Bic, rdn, rdn, rm, Lsl, 0, kFlagsOutsideIt); return;
          default: dp_shift(r, Mvn, rdn, 0, rm, Lsl, 0, kFlagsOutsideIt); return;
        }
      }
      {  // special data processing, branch and exchange
        // Bit 7 is the top bit of the destination, which is how this group reaches r8 to r15. In
        // 0x4685 it joins the low bits 101 to make 13, giving mov sp, r0.
        const unsigned rdn = (bit(h, 7) << 3) | lo3, rm = bits(h, 6, 3);
        switch (bits(h, 9, 8)) {
          case 0: dp_shift(r, Add, rdn, rdn, rm, Lsl, 0, kNoFlags); return;
          case 1: dp_shift(r, Cmp, 0, rdn, rm, Lsl, 0, kFlags); return;
          case 2: dp_shift(r, Mov, rdn, 0, rm, Lsl, 0, kNoFlags); return;
          default:
            // The low three bits must be zero in bx and blx; otherwise the break leads to
            // kUndefined below.
            if (lo3 != 0) break;
            simple(r, bit(h, 7) ? kBranchLinkExchange : kBranchExchange, 0, rm);
            return;
        }
        r.op = kUndefined;
        return;
      }
    case 0x09: mem(r, kLoad, bits(h, 10, 8), 15, 4 * (h & 0xFF), Literal, 4); return;
    case 0x0A:
    case 0x0B: {  // register offset
      static constexpr std::uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      // The operation field includes bit 11, the one that separates these two cases. 0x5ED1 gives
      // 7, a signed halfword load: ldrsh r1, [r2, r3]. Only 3 and 7 sign-extend, and the first
      // three are the stores.
      const unsigned op = bits(h, 11, 9);
      mem_reg(r, op < 3 ? kStore : kLoad, lo3, mid3, hi3, 0, kSize[op], op == 3 || op == 7);
      return;
    }
    // The five-bit offset counts units of the transfer size, so words reach 124 bytes, bytes 31
    // and halfwords 62.
    case 0x0C: mem(r, kStore, lo3, mid3, 4 * bits(h, 10, 6), Offset, 4); return;
    case 0x0D: mem(r, kLoad, lo3, mid3, 4 * bits(h, 10, 6), Offset, 4); return;
    case 0x0E: mem(r, kStore, lo3, mid3, bits(h, 10, 6), Offset, 1); return;
    case 0x0F: mem(r, kLoad, lo3, mid3, bits(h, 10, 6), Offset, 1); return;
    case 0x10: mem(r, kStore, lo3, mid3, 2 * bits(h, 10, 6), Offset, 2); return;
    case 0x11: mem(r, kLoad, lo3, mid3, 2 * bits(h, 10, 6), Offset, 2); return;
    case 0x12: mem(r, kStore, bits(h, 10, 8), 13, 4 * (h & 0xFF), Offset, 4); return;
    case 0x13: mem(r, kLoad, bits(h, 10, 8), 13, 4 * (h & 0xFF), Offset, 4); return;
    case 0x14:
      r.op = kAdr;
      r.rd = static_cast<std::uint8_t>(bits(h, 10, 8));
      r.imm = 4 * (h & 0xFF);
      return;
    case 0x15: dp_imm(r, Add, bits(h, 10, 8), 13, 4 * (h & 0xFF), kNoFlags); return;
    case 0x16:
    case 0x17:  // miscellaneous
      // Tested before the switch because bits 11 and 9 vary within cbz and cbnz, spreading them
      // over four of its values.
      if ((h & 0xF500) == 0xB100) {  // cbz, cbnz
        r.op = kCompareBranch;
        r.rn = static_cast<std::uint8_t>(lo3);
        // The offset is even and never negative, so these branch only forward. 0xB3F8 gives 64 +
        // 62 = 126, the longest reach.
        r.imm = (bit(h, 9) << 6) | (bits(h, 7, 3) << 1);
        r.setflags = static_cast<std::uint8_t>(bit(h, 11));
        return;
      }
      switch (bits(h, 11, 8)) {
        case 0x0:
          dp_imm(r, bit(h, 7) ? Sub : Add, 13, 13, 4 * (h & 0x7F), kNoFlags);
          return;
        case 0x2: {
          // The kinds are numbered 0 sxtb, 1 sxth, 2 uxtb, 3 uxth, and the table reorders the
          // encoding to match. The 32-bit extends in decode32 must use the same numbers.
          static constexpr std::uint8_t kKind[4] = {1, 0, 3, 2};  // sxth sxtb uxth uxtb
          r.op = kExtend;
          r.rd = static_cast<std::uint8_t>(lo3);
          r.rm = static_cast<std::uint8_t>(mid3);
          r.setflags = kKind[bits(h, 7, 6)];
          return;
        }
        case 0x4:
        case 0x5:
          if ((h & 0x1FF) == 0) break;  // no registers: UNPREDICTABLE, faulted
          // Bit 8 stands for lr and moves to bit 14: 0xB510 gives the list 0x4010, r4 and lr. Pop
          // below moves the same bit to 15, for pc.
          multiple(r, kStoreMultiple, 13, (h & 0xFF) | (bit(h, 8) << 14), true, true);
          return;
        case 0x6:
          if ((h & 0xFFEC) == 0xB660 && (h & 3) != 0) {  // otherwise UNPREDICTABLE: faulted
            r.op = kCps;
            // Bit 4 is clear for cpsie and set for cpsid. The low two bits kept in `imm` choose
            // the masks, so 0xB662 gives 0 and 2, cpsie i.
            r.setflags = static_cast<std::uint8_t>(bit(h, 4));
            r.imm = h & 3;
            return;
          }
          break;
        case 0xA: {
          // The third slot is unallocated and holds kUndefined, so simple() stores the fault
          // without a separate test.
          static constexpr Op kReverse[4] = {kRev, kRev16, kUndefined, kRevsh};
          simple(r, kReverse[bits(h, 7, 6)], lo3, mid3);
          return;
        }
        case 0xC:
        case 0xD:
          if ((h & 0x1FF) == 0) break;
          multiple(r, kLoadMultiple, 13, (h & 0xFF) | (bit(h, 8) << 15), false, true);
          return;
        case 0xE:
          r.op = kBkpt;
          r.imm = h & 0xFF;
          return;
        case 0xF:
          // IT and the hints share this space: a nonzero low nibble is an IT mask, a zero one a
          // hint. The whole byte is kept, so 0xBF18 stores 0x18, condition ne with mask 8.
          if (h & 0xF) {
            r.op = kIt;
            r.imm = h & 0xFF;
            return;
          }
          switch (bits(h, 7, 4)) {
            case 2: r.op = kWfe; return;
            case 3: r.op = kWfi; return;
            case 4: r.op = kSev; return;
            default: r.op = kNop; return;  // nop, yield and unallocated hints
          }
        default:
          break;
      }
      r.op = kUndefined;
      return;
    case 0x18:
    case 0x19:
      if ((h & 0xFF) == 0) {  // no registers: UNPREDICTABLE, faulted
        r.op = kUndefined;
        return;
      }
      if (!bit(h, 11)) {
        multiple(r, kStoreMultiple, bits(h, 10, 8), h & 0xFF, false, true);
        return;
      }
      // Writeback is dropped when the base is also loaded, so the loaded value stays. 0xC903 loads
      // r0 and r1 from r1 and does not write the base back, whereas the store form above does so
      // regardless.
      multiple(r, kLoadMultiple, bits(h, 10, 8), h & 0xFF, false, !(h & (1u << bits(h, 10, 8))));
      return;
    case 0x1A:
    case 0x1B: {
      // Conditions 14 and 15 are not branches here but udf and svc, so they must be split off
      // before the offset is used.
      const unsigned cond = bits(h, 11, 8);
      if (cond == 0xE) {
        r.op = kUndefined;  // udf
      } else if (cond == 0xF) {
        r.op = kSvc;
        r.imm = h & 0xFF;
      } else {
        r.op = kBranch;
        // The offset is relative to the PC as Thumb reads it, the instruction's address plus 4.
        // 0xD1FE gives 0x1FC in nine bits, or -4: a branch to itself.
        r.imm = sign_extend((h & 0xFF) << 1, 9);
        r.setflags = static_cast<std::uint8_t>(cond);
      }
      return;
    }
    case 0x1C:
      r.op = kBranch;
      r.imm = sign_extend((h & 0x7FF) << 1, 12);
      // 14 is the always condition, so unconditional branches share kBranch with the conditional
      // ones.
      r.setflags = 14;
      return;
    default:
      r.op = kUndefined;
      return;
  }
}

// Data processing opcodes of the 32-bit modified-immediate and
// shifted-register encodings (bits 8-5 of the first halfword).
bool dp32_opcode(unsigned op, unsigned rd, unsigned rn, bool s, DpOp& out) {
  // Rd = 15 with the flags bit set turns and, eor, add and sub into tst, teq, cmn and cmp. Without
  // that bit the plain operation comes back and the callers reject it for Rd = 15. On false `out`
  // is left unset, so the result must be tested first.
  switch (op) {
    case 0x0: out = rd == 15 && s ? Tst : And; return true;
    case 0x1: out = Bic; return true;
    case 0x2: out = rn == 15 ? Mov : Orr; return true;
    case 0x3: out = rn == 15 ? Mvn : Orn; return true;
    case 0x4: out = rd == 15 && s ? Teq : Eor; return true;
    case 0x8: out = rd == 15 && s ? Cmn : Add; return true;
    case 0xA: out = Adc; return true;
    case 0xB: out = Sbc; return true;
    case 0xD: out = rd == 15 && s ? Cmp : Sub; return true;
    case 0xE: out = Rsb; return true;
    default: return false;
  }
}

bool compares(DpOp op) { return op == Tst || op == Teq || op == Cmp || op == Cmn; }

// A 32-bit data-processing form's Rd and Rn as its record holds them: the
// field the encoding fixes at 1111 (Rd of a compare, Rn of a move) is 0, as
// in the 16-bit forms, so that the record reads no PC it does not use.
unsigned dp32_rd(DpOp op, unsigned rd) { return compares(op) ? 0 : rd; }
unsigned dp32_rn(DpOp op, unsigned rn) { return op == Mov || op == Mvn ? 0 : rn; }

void decode32(Record& r, unsigned h1, unsigned h2) {
  const unsigned rn = h1 & 0xF;
  const unsigned rt = bits(h2, 15, 12);
  const unsigned rd8 = bits(h2, 11, 8);
  const unsigned op1 = bits(h1, 12, 11);
  // Starting from kUndefined makes a bare return mean an undefined instruction. Paths that set
  // `op` before checking their operands must put kUndefined back when a check fails.
  r.op = kUndefined;
  if (op1 == 1) {
    if ((h1 & 0xFE40) == 0xE800) {  // load/store multiple
      // Only 1 (increment after) and 2 (decrement before) exist here. 0xE92D 0x41F0 gives 2 with
      // writeback on sp: a push of r4 to r8 and lr.
      const unsigned mode = bits(h1, 8, 7);
      if (mode != 1 && mode != 2) return;
      const bool load = bit(h1, 4), writeback = bit(h1, 5);
      // UNPREDICTABLE, faulted: Rn = PC, fewer than two registers, writeback
      // with Rn in the list, SP in the list, PC in a store's list, both PC
      // and LR in a load's.
      if (rn == 15 || __builtin_popcount(h2) < 2 || (writeback && (h2 & (1u << rn))) || (h2 & 0x2000)) return;
      if (load ? (h2 & 0xC000) == 0xC000 : (h2 & 0x8000) != 0) return;
      multiple(r, load ? kLoadMultiple : kStoreMultiple, rn, h2, mode == 2, writeback);
      return;
    }
    if ((h1 & 0xFE40) == 0xE840) {  // dual, exclusive, table branch
      const bool p = bit(h1, 8), u = bit(h1, 7), w = bit(h1, 5), l = bit(h1, 4);
      // With neither pre-indexing nor writeback the dual form has no meaning, and the encoding
      // uses that space for exclusives and table branches.
      if (!p && !w) {
        if (!u) {
          mem(r, l ? kLoadExclusive : kStoreExclusive, rt, rn, 4 * (h2 & 0xFF), Offset, 4);
          // For a store this is the status register. The byte and halfword forms below encode it
          // in the low four bits instead, but also keep it in `ra`.
          r.ra = static_cast<std::uint8_t>(rd8);
          if (l && rd8 != 15) r.op = kUndefined;  // the (1) field of ldrex
          // pc or sp as a register: UNPREDICTABLE, faulted (TT of ARMv8-M lands here)
          if (rt >= 13 || rn == 15 || (!l && (rd8 >= 13 || rd8 == rn || rd8 == rt))) r.op = kUndefined;
          return;
        }
        const unsigned op3 = bits(h2, 7, 4);
        if (l && (op3 == 0 || op3 == 1)) {
          if (bits(h2, 15, 8) != 0xF0) return;  // (1)(1)(1)(1)(0)(0)(0)(0): UNPREDICTABLE, faulted
          r.op = kTableBranch;
          r.rn = static_cast<std::uint8_t>(rn);
          r.rm = static_cast<std::uint8_t>(h2 & 0xF);
          r.setflags = static_cast<std::uint8_t>(op3);
          return;
        }
        if (op3 == 4 || op3 == 5) {
          const unsigned rd = h2 & 0xF;
          // the (1) fields, SP or PC as a register, a status register equal
          // to Rn or Rt: UNPREDICTABLE, faulted
          if (rd8 != 15 || (l && rd != 15) || rt >= 13 || rn == 15 || (!l && (rd >= 13 || rd == rn || rd == rt))) return;
          mem(r, l ? kLoadExclusive : kStoreExclusive, rt, rn, 0, Offset, op3 == 4 ? 1 : 2);
          r.ra = static_cast<std::uint8_t>(rd);
          return;
        }
        return;
      }
      const std::uint32_t imm = 4 * (h2 & 0xFF);
      const std::uint32_t offset = u ? imm : 0u - imm;
      // Literal is tested first so that a load from PC gets its own mode; the check below still
      // rejects it if it asks for writeback. When `p` is clear, `w` must be set here, so
      // post-indexing implies writeback.
      const Addressing mode = rn == 15 && l ? Literal : !p ? PostIndex : w ? PreIndex : Offset;
      mem(r, l ? kLoadDual : kStoreDual, rt, rn, offset, mode, 4);
      r.ra = static_cast<std::uint8_t>(rd8);
      // UNPREDICTABLE, faulted: SP or PC as Rt or Rt2, one register loaded
      // twice, writeback onto Rt or Rt2, Rn = PC with writeback or stored to.
      if (rt >= 13 || rd8 >= 13 || (l && rt == rd8) || (w && (rn == rt || rn == rd8)) || (rn == 15 && (w || !l)))
        r.op = kUndefined;
      return;
    }
    if ((h1 & 0xFE00) == 0xEA00) {  // data processing, shifted register
      const bool s = bit(h1, 4);
      DpOp op;
      // The opcode lookup must succeed before `op` is read, and the || order ensures that a false
      // result returns first.
      if (bit(h2, 15) || !dp32_opcode(bits(h1, 8, 5), rd8, rn, s, op)) return;  // (0) bit: UNPREDICTABLE
      if (rd8 == 15 && !compares(op)) return;
      // The shift count is split in two fields, three bits and two. In 0xEB01 0x00C2 they are 0
      // and 3, giving add.w r0, r1, r2, lsl #3.
      dp_imm_shift(r, op, dp32_rd(op, rd8), dp32_rn(op, rn), h2 & 0xF, bits(h2, 5, 4),
                   (bits(h2, 14, 12) << 2) | bits(h2, 7, 6), s ? kFlags : kNoFlags);
      return;
    }
    // Everything left in this group has bit 10 of the first halfword set, which is coprocessor
    // space and gets its own fault.
    r.op = kNoCoprocessor;  // coprocessor
    return;
  }
  if (op1 == 2) {
    if (!bit(h2, 15)) {
      const unsigned imm12 = (bit(h1, 10) << 11) | (bits(h2, 14, 12) << 8) | (h2 & 0xFF);
      if (!bit(h1, 9)) {  // modified immediate
        const bool s = bit(h1, 4);
        DpOp op;
        if (!dp32_opcode(bits(h1, 8, 5), rd8, rn, s, op)) return;
        if (rd8 == 15 && !compares(op)) return;
        std::uint8_t carry = 0;
        std::uint32_t value;
        const std::uint32_t imm8 = imm12 & 0xFF;
        // With the top two bits zero the byte is copied in one of four patterns: 0x1AB has form 1
        // and gives 0x00AB00AB. No rotation takes place, so the carry hint stays 0.
        if ((imm12 >> 10) == 0) {
          static constexpr std::uint32_t kPattern[4] = {1, 0x00010001u, 0x01000100u, 0x01010101u};
          const unsigned form = (imm12 >> 8) & 3;
          if (form != 0 && imm8 == 0) return;  // UNPREDICTABLE: faulted
          value = imm8 * kPattern[form];
        } else {
          // The top bit of the rotated byte is implied, because its place belongs to the rotation
          // count. 0x47F rotates 0xFF right by 8 to 0xFF000000, and bit 31 being set makes the
          // carry hint 2.
          value = ror32(0x80 | (imm12 & 0x7F), (imm12 >> 7) & 0x1F);
          carry = (value >> 31) ? 2 : 1;
        }
        dp_imm(r, op, dp32_rd(op, rd8), dp32_rn(op, rn), value, s ? kFlags : kNoFlags, carry);
        return;
      }
      // plain binary immediate; all with Rd = PC are UNPREDICTABLE: faulted
      if (rd8 == 15) return;
      const unsigned imm5 = (bits(h2, 14, 12) << 2) | bits(h2, 7, 6);
      r.rd = static_cast<std::uint8_t>(rd8);
      r.rn = static_cast<std::uint8_t>(rn);
      switch (bits(h1, 8, 4)) {
        case 0x00:
          if (rn == 15) {
            r.op = kAdr;
            r.imm = imm12;
          } else {
            dp_imm(r, Add, rd8, rn, imm12, kNoFlags);
          }
          return;
        case 0x0A:
          if (rn == 15) {
            r.op = kAdr;
            // Subtracting forms store a negated offset, so one kAdr record covers both directions.
            r.imm = 0u - imm12;
          } else {
            dp_imm(r, Sub, rd8, rn, imm12, kNoFlags);
          }
          return;
        case 0x04:
          // The Rn field carries the top four bits of a 16-bit constant: 0xF241 0x2034 gives
          // 0x1234 in r0. Movt below builds its constant the same way and stores it unshifted.
          dp_imm(r, Mov, rd8, 0, (rn << 12) | imm12, kNoFlags);
          return;
        case 0x0C:
          r.op = kMovt;
          r.imm = (rn << 12) | imm12;
          return;
        case 0x10:
        case 0x12:
        case 0x18:
        case 0x1A: {
          if (bit(h1, 10) || bit(h2, 5)) return;  // (0) bits set: UNPREDICTABLE, faulted
          const bool sh = bit(h1, 5);
          if (sh && imm5 == 0) return;  // ssat16/usat16: DSP
          r.op = bit(h1, 7) ? kUsat : kSsat;
          r.shift_type = sh ? Asr : Lsl;
          r.shift_amount = static_cast<std::uint8_t>(imm5);
          // The signed form encodes the width less one and the unsigned form the width itself. A
          // field of 7 in ssat and of 8 in usat both store 8, for -128 to 127 and 0 to 255.
          r.imm = (h2 & 0x1F) + (bit(h1, 7) ? 0 : 1);
          return;
        }
        case 0x14:
        case 0x1C:
          if (bit(h1, 10) || bit(h2, 5)) return;
          r.op = bits(h1, 8, 4) == 0x14 ? kSbfx : kUbfx;
          r.shift_amount = static_cast<std::uint8_t>(imm5);
          // The field holds the width less one. A start of 28 with width 5 would run past bit 31,
          // and the next test faults it.
          r.imm = (h2 & 0x1F) + 1;
          if (imm5 + r.imm > 32) r.op = kUndefined;  // UNPREDICTABLE: faulted
          return;
        case 0x16:
          if (bit(h1, 10) || bit(h2, 5)) return;
          r.op = kBfi;
          r.shift_amount = static_cast<std::uint8_t>(imm5);
          // Unlike the extracts above, this keeps the position of the top bit, not a width:
          // inserting 4 bits at bit 8 stores 11. Rn = 15 stays in the record, the encoding's mark
          // for bfc.
          r.imm = h2 & 0x1F;
          if (r.imm < imm5) r.op = kUndefined;  // UNPREDICTABLE: faulted
          return;
        default:
          return;
      }
    }
    // branches and miscellaneous control
    const unsigned op = bits(h1, 10, 4);
    const unsigned b_op1 = bits(h2, 14, 12);
    const std::uint32_t s = bit(h1, 10), j1 = bit(h2, 13), j2 = bit(h2, 11);
    if ((b_op1 & 5) == 0) {
      // The top three condition bits being 111 leave no condition to test, and that space holds
      // the system instructions below.
      if ((op & 0x38) != 0x38) {  // b<c>.w
        r.op = kBranch;
        // J2 sits above J1 here, and both are used as they stand, unlike in b.w and bl. 0xF43F
        // 0xAFFE gives -4, a beq.w to itself.
        r.imm = sign_extend((s << 20) | (j2 << 19) | (j1 << 18) | (bits(h1, 5, 0) << 12) | ((h2 & 0x7FF) << 1), 21);
        r.setflags = static_cast<std::uint8_t>(bits(h1, 9, 6));
        return;
      }
      switch (op) {
        case 0x38:
          if (h2 & 0x2300) return;  // (0) bits: UNPREDICTABLE, faulted
          r.op = kMsr;
          r.rn = static_cast<std::uint8_t>(rn);
          r.imm = h2 & 0xFF;
          r.setflags = static_cast<std::uint8_t>(bits(h2, 11, 10));
          return;
        case 0x3A:
          if (rn != 15 || (h2 & 0x2800) || bits(h2, 10, 8) != 0) return;  // UNPREDICTABLE: faulted
          switch (h2 & 0xFF) {
            case 2: r.op = kWfe; return;
            case 3: r.op = kWfi; return;
            case 4: r.op = kSev; return;
            default: r.op = kNop; return;
          }
        case 0x3B:
          if (rn != 15 || (h2 & 0x2000) || bits(h2, 11, 8) != 0xF) return;
          switch (bits(h2, 7, 4)) {
            case 2: r.op = kClrex; return;
            case 4:
            case 5:
            case 6: r.op = kNop; return;  // dsb, dmb, isb
            default: return;
          }
        case 0x3E:
          if (rn != 15 || (h2 & 0x2000)) return;  // (1)/(0) fields: UNPREDICTABLE, faulted
          r.op = kMrs;
          r.rd = static_cast<std::uint8_t>(rd8);
          r.imm = h2 & 0xFF;
          return;
        default:
          return;  // udf.w and the rest
      }
    }
    // These top offset bits are stored as NOT(J XOR S), so short branches have both J bits set.
    // 0xF000 0xF802 has S = 0 and J1 = J2 = 1, which makes i1 and i2 zero and the offset 4.
    const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    const std::uint32_t offset =
        sign_extend((s << 24) | (i1 << 23) | (i2 << 22) | (bits(h1, 9, 0) << 12) | ((h2 & 0x7FF) << 1), 25);
    if (b_op1 & 4) {
      if (!(b_op1 & 1)) return;  // blx immediate: no ARM state
      r.op = kBranchLink;
    } else {
      r.op = kBranch;
      r.setflags = 14;
    }
    r.imm = offset;
    return;
  }
  // op1 == 3
  if (bit(h1, 10)) {  // coprocessor
    r.op = kNoCoprocessor;
    return;
  }
  if ((h1 & 0xFE00) == 0xF800) {  // single loads and stores
    const unsigned size_code = bits(h1, 6, 5);
    const bool load = bit(h1, 4), is_signed = bit(h1, 8);
    if (size_code == 3) return;
    const unsigned size = 1u << size_code;
    // Sign extension applies only to byte and halfword loads, so signed stores and signed words
    // are undefined.
    if (is_signed && (!load || size == 4)) return;
    const Op op = load ? kLoad : kStore;
    // Must come before the general paths, which would take these as narrow loads into PC. A word
    // load with Rt = 15 is a real jump and is let through.
    if (load && rt == 15 && size != 4) {  // pld, pli and unallocated hints
      const unsigned op2 = bits(h2, 11, 6);
      // literal, imm12, register or negative imm8 forms; writeback and
      // unprivileged forms are UNPREDICTABLE (faulted), the rest UNDEFINED
      if (rn == 15 || bit(h1, 7) || op2 == 0 || (op2 & 0x3C) == 0x30) r.op = kNop;
      return;
    }
    if (rn == 15) {
      if (!load) return;
      // For a literal, bit 7 is the sign of a 12-bit offset. With any other base it selects the
      // imm12 form, which only adds.
      mem(r, op, rt, 15, bit(h1, 7) ? (h2 & 0xFFF) : 0u - (h2 & 0xFFF), Literal, size, is_signed);
      return;
    }
    if (bit(h1, 7)) {
      mem(r, op, rt, rn, h2 & 0xFFF, Offset, size, is_signed);
      return;
    }
    if (bit(h2, 11)) {
      const bool p = bit(h2, 10), u = bit(h2, 9), w = bit(h2, 8);
      const std::uint32_t offset = u ? (h2 & 0xFF) : 0u - (h2 & 0xFF);
      if (!p && !w) return;
      // 0xF850 0x1B04 has P clear, U and W set, and decodes to ldr r1, [r0], #4.
      mem(r, op, rt, rn, offset, !p ? PostIndex : w ? PreIndex : Offset, size, is_signed);
      if (w && rn == rt) r.op = kUndefined;  // UNPREDICTABLE: faulted
      return;
    }
    if (bits(h2, 11, 6) != 0) return;
    mem_reg(r, op, rt, rn, h2 & 0xF, bits(h2, 5, 4), size, is_signed);
    return;
  }
  if ((h1 & 0xFF00) == 0xFA00) {  // data processing, register
    const unsigned op1r = bits(h1, 7, 4), op2 = bits(h2, 7, 4);
    const unsigned rm = h2 & 0xF;
    if (bits(h2, 15, 12) != 0xF) return;
    if (op2 == 0 && op1r < 8) {
      // OR with 2 turns 13 into 15 but leaves 14 alone, so one comparison catches both SP and PC
      // and still allows lr.
      if ((rd8 | 2) == 15 || (rn | 2) == 15 || (rm | 2) == 15) return;  // SP or PC: UNPREDICTABLE, faulted
      dp_shift_reg(r, rd8, rn, rm, op1r >> 1, bit(h1, 4) ? kFlags : kNoFlags);
      return;
    }
    if (op1r < 8 && (op2 & 8)) {
      // Indexed by the operation field and giving the same kind numbers as the 16-bit extends; -1
      // marks forms the M3 lacks.
      static constexpr std::int8_t kKind[8] = {1, 3, -1, -1, 0, 2, -1, -1};
      if (rn != 15 || kKind[op1r] < 0) return;  // the accumulating forms are DSP
      if (bit(h2, 6) || rd8 == 15) return;        // (0) bit, Rd = PC: UNPREDICTABLE, faulted
      r.op = kExtend;
      r.rd = static_cast<std::uint8_t>(rd8);
      r.rm = static_cast<std::uint8_t>(rm);
      // The source is first rotated by whole bytes, so the two-bit field becomes 0, 8, 16 or 24.
      r.shift_amount = static_cast<std::uint8_t>(8 * bits(h2, 5, 4));
      r.setflags = static_cast<std::uint8_t>(kKind[op1r]);
      return;
    }
    if ((op1r & 0xC) == 0x8 && (op2 & 0xC) == 0x8) {
      // Joins two bits from each halfword into a table index: 0xFA91 0xF1A1 gives 4 + 2 = 6, rbit
      // r1, r1.
      const unsigned which = (bits(h1, 5, 4) << 2) | bits(h2, 5, 4);
      static constexpr Op kMisc[16] = {kUndefined, kUndefined, kUndefined, kUndefined, kRev,  kRev16,
                                       kRbit,      kRevsh,     kUndefined, kUndefined, kUndefined, kUndefined,
                                       kClz,       kUndefined, kUndefined, kUndefined};
      simple(r, kMisc[which], rd8, rm);
      // The encoding carries Rm twice and the copies must agree. This runs after the lookup so
      // that it overrides a valid operation.
      if (rn != rm || rd8 >= 13 || rm >= 13) r.op = kUndefined;  // UNPREDICTABLE: faulted
      return;
    }
    return;
  }
  if ((h1 & 0xFF80) == 0xFB00) {  // multiply
    const unsigned op1m = bits(h1, 6, 4), op2 = bits(h2, 5, 4);
    if (op1m != 0 || bits(h2, 7, 6) != 0 || rd8 == 15) return;  // Rd = PC: UNPREDICTABLE, faulted
    r.rd = static_cast<std::uint8_t>(rd8);
    r.rn = static_cast<std::uint8_t>(rn);
    r.rm = static_cast<std::uint8_t>(h2 & 0xF);
    r.ra = static_cast<std::uint8_t>(rt);
    if (op2 == 0) {
      // Ra = 15 means there is nothing to accumulate, so the record becomes kMul and `ra` must not
      // be read as PC.
      r.op = rt == 15 ? kMul : kMla;
      r.setflags = kNoFlags;
    } else if (op2 == 1) {
      r.op = kMls;
    }
    return;
  }
  if ((h1 & 0xFF80) == 0xFB80) {  // long multiply, divide
    const unsigned op1m = bits(h1, 6, 4), op2 = bits(h2, 7, 4);
    // Divides, the odd operations, hold 1111 in the Rt field, so only the long multiplies are
    // checked for it.
    if (rd8 == 15 || (rt == 15 && !(op1m & 1))) return;  // a PC destination: UNPREDICTABLE, faulted
    r.rn = static_cast<std::uint8_t>(rn);
    r.rm = static_cast<std::uint8_t>(h2 & 0xF);
    // A long multiply has two destinations: the low word's register goes in `rd` and the high
    // word's in `ra`.
    r.rd = static_cast<std::uint8_t>(rt);
    r.ra = static_cast<std::uint8_t>(rd8);
    switch (op1m) {
      // Bit 0 of `setflags` means signed and bit 1 accumulate, so smull, umull, smlal and umlal
      // store 1, 0, 3 and 2.
      case 0: if (op2 == 0) { r.op = kLongMul; r.setflags = 1; } return;
      case 2: if (op2 == 0) { r.op = kLongMul; r.setflags = 0; } return;
      case 4: if (op2 == 0) { r.op = kLongMul; r.setflags = 3; } return;
      case 6: if (op2 == 0) { r.op = kLongMul; r.setflags = 2; } return;
      case 1:
      case 3:
        if (op2 != 0xF || rt != 15) return;  // the (1) field
        r.op = kDiv;
        // Replaces the Rt value set above, since a divide has one destination, in the other field.
        r.rd = static_cast<std::uint8_t>(rd8);
        r.setflags = op1m == 1 ? 1 : 0;
        return;
      default:
        return;
    }
  }
}

}  // namespace

// Clears the record apart from `timing` and `marks`, which the caller owns. The reset is needed
// because the helpers write only the fields their form uses, and a reused record would otherwise
// keep stale operands. `h2` matters only for 32-bit instructions.
void ThumbCore::decode(Record& rec, std::uint16_t h1, std::uint16_t h2) {
  const thumb::Instruction timing = rec.timing;
  const std::uint8_t marks = rec.marks;
  rec = Record{};
  rec.timing = timing;
  rec.marks = marks;
  if (thumb::is_32bit(h1)) {
    decode32(rec, h1, h2);
  } else {
    decode16(rec, h1);
  }
}

}  // namespace vboard
