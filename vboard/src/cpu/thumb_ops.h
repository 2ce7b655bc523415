// The operations of ThumbCore's decoded records and the arithmetic they
// share (the ARMv7-M pseudocode's shifts, AddWithCarry, ThumbExpandImm).
// Many encodings map onto one operation: every data-processing form is one
// of three operand forms with its opcode in the record's `ra`.
#pragma once

#include <cstdint>

namespace vboard::thumb_ops {

enum Op : std::uint16_t {
  kNotDecoded = 0,
  kUndefined,      // UsageFault UNDEFINSTR
  kNoCoprocessor,  // UsageFault NOCP
  kDpImm,          // rd = rn op imm; shift_type: carry 0 kept, 1 cleared, 2 set
  kDpShiftImm,     // rd = rn op shift(rm, shift_type, shift_amount)
  kDpShiftReg,     // rd = rm shifted by rn[7:0] (a move)
  kAdr,            // rd = Align(pc, 4) + imm
  kMovt,           // rd[31:16] = imm
  kSsat, kUsat,    // rd = saturate(shift(rn, shift_type, shift_amount)) to imm bits
  kSbfx, kUbfx,    // rd = rn[shift_amount + imm - 1 : shift_amount] (imm = width)
  kBfi,            // rd[imm : shift_amount] = rn[...] (msb in imm); rn 15: clear
  kExtend,         // rd = extend(ror(rm, shift_amount)); setflags: 0 sxtb 1 sxth 2 uxtb 3 uxth
  kClz, kRbit, kRev, kRev16, kRevsh,  // rd = f(rm)
  kMul,            // rd = rn * rm; setflags as data processing (N Z)
  kMla, kMls,      // rd = ra +/- rn * rm
  kLongMul,        // rd = low, ra = high; setflags: 0 umull 1 smull 2 umlal 3 smlal
  kDiv,            // rd = rn / rm; setflags: 1 signed
  kLoad, kStore,   // rd = rt; setflags: size | 8 signed; shift_type: Addressing; imm: offset
  kLoadDual, kStoreDual,            // rd, ra = rt, rt2; shift_type: Addressing; imm: offset
  kLoadExclusive, kStoreExclusive,  // rd = rt, ra = status; setflags: size; imm: offset
  kLoadMultiple, kStoreMultiple,    // imm = list; shift_type: 0 increment after, 1 decrement before;
                                    // setflags: writeback
  kTableBranch,    // pc += 2 * [rn + rm (x2)]; setflags: 1 halfwords
  kBranch,         // pc = pc + 4 + imm; setflags = condition (14 always)
  kBranchLink,     // bl
  kBranchExchange, kBranchLinkExchange,  // bx/blx rm
  kCompareBranch,  // cbz/cbnz rn; setflags: 1 cbnz
  kIt,             // imm = firstcond:mask
  kMsr,            // SYSm = imm, from rn; setflags: the mask field
  kMrs,            // rd = SYSm imm
  kCps,            // setflags: 1 disable; imm: bit 1 I, bit 0 F
  kNop, kWfi, kWfe, kSev, kClrex,
  kSvc, kBkpt,     // imm
  // The commonest data-processing shapes, each an operation of its own in
  // the records decode_at() fills (the decoder gives kDpImm and kDpShiftImm):
  kAddImm, kSubImm, kCmpImm,  // kDpImm with Add, Sub, Cmp
  kMovImm,                    // kDpImm with Mov (shift_type: the carry rule)
  kMovReg,                    // kDpShiftImm with Mov, LSL #0
  kBranchAlways,              // kBranch with condition 14, Record::jump not kFar; imm: the target - pc
  // and of the loads and stores:
  kLoadImm,      // kLoad with Offset addressing, unsigned, rd neither SP nor PC
  kLoadLiteral,  // the same with Literal addressing
  kStoreImm,     // kStore with Offset addressing
};
// Record::loop_op of a record that reads PC through a register field: the
// loop sets r_[15] for it first; of a kBranchAlways or kBranch to a record
// at or before its own: the loop goes to the backward target's checks
// without comparing addresses.
inline constexpr std::uint8_t kReadsPc = kStoreImm + 1, kBranchAlwaysBack = kStoreImm + 2, kBranchBack = kStoreImm + 3;
// And from kDpRegisters on, one for each DpOp: a kDpShiftImm of an unshifted
// register, whose opcode the loop entry gives; then one for a kDpShiftImm
// move of a shifted register (lsl, lsr, asr, ror, rrx by an immediate).
inline constexpr std::uint8_t kDpRegisters = kStoreImm + 4, kDpShiftedMove = kDpRegisters + 16;

enum DpOp : std::uint8_t { And, Eor, Orr, Orn, Bic, Mov, Mvn, Tst, Teq, Add, Adc, Sbc, Sub, Rsb, Cmp, Cmn };

// Addressing of loads and stores: Rn + imm; the same written back first;
// Rn, then Rn + imm written back; Rn + (Rm << shift_amount); Align(pc, 4) + imm.
enum Addressing : std::uint8_t { Offset, PreIndex, PostIndex, RegisterOffset, Literal };

enum Shift : std::uint8_t { Lsl, Lsr, Asr, Ror, Rrx };

// Data processing's setflags.
inline constexpr std::uint8_t kNoFlags = 0, kFlags = 1, kFlagsOutsideIt = 2;
inline constexpr std::uint8_t kSigned = 8;  // loads: sign-extend

inline constexpr std::uint8_t kBreakpointMark = 1;

inline std::uint32_t ror32(std::uint32_t v, unsigned n) {
  n &= 31;
  return n == 0 ? v : (v >> n) | (v << (32 - n));
}

// Shift of `v` by `n` (up to 255 for a register shift), carry in and out.
inline std::uint32_t shift_c(std::uint32_t v, unsigned type, unsigned n, std::uint32_t& carry) {
  if (type == Rrx) {
    const std::uint32_t r = (carry << 31) | (v >> 1);
    carry = v & 1;
    return r;
  }
  if (n == 0) return v;
  switch (type) {
    case Lsl:
      if (n < 32) {
        carry = (v >> (32 - n)) & 1;
        return v << n;
      }
      carry = n == 32 ? (v & 1) : 0;
      return 0;
    case Lsr:
      if (n < 32) {
        carry = (v >> (n - 1)) & 1;
        return v >> n;
      }
      carry = n == 32 ? (v >> 31) : 0;
      return 0;
    case Asr:
      if (n < 32) {
        carry = (v >> (n - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> n);
      }
      carry = v >> 31;
      return carry ? 0xFFFFFFFFu : 0;
    default: {  // Ror
      const std::uint32_t r = ror32(v, n);
      carry = r >> 31;
      return r;
    }
  }
}

inline std::uint32_t add_with_carry(std::uint32_t x, std::uint32_t y, std::uint32_t carry_in, std::uint32_t& c,
                                    std::uint32_t& v) {
  const std::uint64_t wide = std::uint64_t{x} + y + carry_in;
  const auto r = static_cast<std::uint32_t>(wide);
  c = static_cast<std::uint32_t>(wide >> 32);
  v = ((x ^ r) & (y ^ r)) >> 31;
  return r;
}

inline std::uint32_t sign_extend(std::uint32_t v, unsigned bits) {
  const unsigned s = 32 - bits;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v << s) >> s);
}

}  // namespace vboard::thumb_ops
