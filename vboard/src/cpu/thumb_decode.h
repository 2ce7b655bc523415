// What the core needs to know of a Thumb-2 instruction before it runs,
// decoded once from its halfwords: its length, whether it opens an IT block,
// sleeps or may unmask an exception, the operands of the instructions that
// can trap (multiple and dual transfers must be word-aligned; a divide by
// zero traps with CCR.DIV_0_TRP), and its cycle cost.
//
// Cycle costs follow the Cortex-M3 instruction timing table; `cycles` is the
// part known from the encoding. The core adds at run time:
//   P   pipeline refill after a taken branch or any other write to PC
//       (b, bl, bx, blx, cbz/cbnz, pop/ldm/ldr to pc, mov/add to pc, tbb/tbh),
//       seen as the next instruction not following on in memory: 1 after
//       a branch to an immediate target (the core fetches it early), 2
//       after the others, 1 more when the target is a 32-bit instruction
//       that is not word-aligned (it takes two fetches);
//   -1  for a single load or store right after a single load whose result
//       it does not use as its address (the two pipeline);
//   the divide's early termination, from its operands;
//   flash wait states.
// Approximations: multiplies take the shortest time of the table's range
// (umull/smull 3, umlal/smlal 4: early termination is not modelled);
// memory barriers and msr/mrs take 1; a conditional instruction that fails
// its condition costs what it would executed (only IT blocks hold them).
#pragma once

#include <cstdint>

namespace vboard::thumb {

enum class Kind : std::uint8_t {
  Plain,
  It,         // opens an IT block of `count` instructions
  Sleep,      // wfi, wfe
  MayUnmask,  // cpsie, msr
  Multiple,   // ldm/stm/push/pop: `count` words from the address below
  Dual,       // ldrd/strd (immediate): two words from the address below
  Exclusive,  // ldrex/strex (word): one word from the address below
  Divide,     // sdiv/udiv: dividend in `rn`, divisor in `rm`
};

// Single (one register) loads and stores, for pipelining and flash reads.
enum class Access : std::uint8_t { None, Load, Store, LiteralLoad };

// How an instruction outside an IT block may write an EXC_RETURN value to PC
// (what ends a handler): bx Rm with Rm in `rm`, or a pop (ldmia sp!) whose
// list (`registers`) holds pc.
enum class PcWrite : std::uint8_t { None, BranchRegister, Pop };

// Where a transfer starts: Rn plus `offset` bytes (0 for post-indexed and
// increment-after forms; -4 x count for decrement-before and push), or
// Rn + (Rm << shift) for a single one with a register offset.
struct Instruction {
  Kind kind = Kind::Plain;
  Access access = Access::None;
  std::uint8_t length = 2;  // bytes
  std::uint8_t cycles = 1;  // from the encoding alone (see above)
  std::uint8_t count = 0;   // It: instructions in the block; Multiple: registers
  std::uint8_t rn = 0;      // base register (13 = sp); Divide: dividend
  std::uint8_t rm = 0;      // Divide: divisor; single load or store: offset register
  std::uint8_t rt = 0;      // single load or store: the register loaded or stored
  std::uint8_t size = 0;    // single load or store: bytes accessed
  bool register_offset = false;  // single: the address is Rn + (Rm << shift), not Rn + offset
  std::uint8_t shift = 0;
  bool is_signed = false;   // Divide: sdiv
  bool immediate_branch = false;  // b, b<c>, bl, cbz/cbnz: the target is fetched early
  std::int16_t offset = 0;
  bool writes_special = false;    // msr, cps: PRIMASK, FAULTMASK, BASEPRI or CONTROL may change
  bool stores = false;            // writes memory (any store, single, multiple, dual or exclusive)
  PcWrite pc_write = PcWrite::None;
  std::uint16_t registers = 0;    // Multiple: the register list, bit n for rn
  // What the core's hook must look at beyond the cost, in one byte (most
  // instructions have none of it).
  std::uint8_t attention = 0;
};

// Bits of Instruction::attention.
inline constexpr std::uint8_t kSpecialKind = 1;     // neither Plain nor It, or writes_special
inline constexpr std::uint8_t kUnalignable = 2;     // a halfword or word single transfer, not literal
inline constexpr std::uint8_t kStores = 4;          // stores
inline constexpr std::uint8_t kOpensIt = 8;         // Kind::It
inline constexpr std::uint8_t kWritesPc = 16;       // pc_write != None

// `second` is the halfword after `first` (ignored for 16-bit instructions).
Instruction decode(std::uint16_t first, std::uint16_t second);

// Cycles of sdiv/udiv with these operands: 2 to 12, fewer the fewer
// quotient bits there are to find (early termination, three bits a cycle).
unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed);

}  // namespace vboard::thumb
