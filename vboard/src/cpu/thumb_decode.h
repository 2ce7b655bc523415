// What the core needs to know of a Thumb-2 instruction before it runs,
// decoded from its halfwords: how long it is, whether it opens an IT block,
// sleeps or may unmask an exception, and the operands of the instructions
// that can trap (multiple and dual transfers must be word-aligned; a divide
// by zero traps with CCR.DIV_0_TRP).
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
  Divide,     // sdiv/udiv: divisor in register `rm`
};

// Where a transfer starts: Rn plus `offset` bytes (0 for post-indexed and
// increment-after forms; -4 x count for decrement-before and push).
struct Instruction {
  Kind kind = Kind::Plain;
  std::uint8_t length = 2;  // bytes
  std::uint8_t count = 0;   // It: instructions in the block; Multiple: registers
  std::uint8_t rn = 0;      // base register (13 = sp)
  std::uint8_t rm = 0;      // Divide: divisor register
  std::int16_t offset = 0;
};

// `second` is the halfword after `first` (ignored for 16-bit instructions).
Instruction decode(std::uint16_t first, std::uint16_t second);

}  // namespace vboard::thumb
