// Thumb-2 encodings the core looks at before an instruction runs. Each
// predicate takes the instruction's first halfword.
#pragma once

#include <cstdint>

namespace vboard::thumb {

// A 32-bit instruction starts with 0b11101, 0b11110 or 0b11111.
constexpr bool is_32bit(std::uint16_t first) { return (first >> 11) >= 0x1D; }
constexpr unsigned length(std::uint16_t first) { return is_32bit(first) ? 4 : 2; }

// IT: 0xBFxy with a non-zero mask y (a zero mask is a hint: nop, wfi, ...).
constexpr bool is_it(std::uint16_t first) { return (first & 0xFF00) == 0xBF00 && (first & 0xF) != 0; }
// Instructions an IT block holds: 4 minus the position of the mask's lowest set bit.
constexpr unsigned it_block_size(std::uint16_t it) {
  const unsigned mask = it & 0xF;
  unsigned size = 4;
  for (unsigned bit = 1; (mask & bit) == 0; bit <<= 1) --size;
  return size;
}

constexpr bool is_wfi(std::uint16_t first) { return first == 0xBF30; }
constexpr bool is_wfe(std::uint16_t first) { return first == 0xBF20; }

// cps (cpsie or cpsid): 0b1011'0110'011m'0aif.
constexpr bool is_cps(std::uint16_t first) { return (first & 0xFFE8) == 0xB660; }
// cpsie with i or f set: 0b1011'0110'0110'0aif.
constexpr bool is_cps_enable(std::uint16_t first) { return (first & 0xFFF8) == 0xB660 && (first & 0x3) != 0; }
// msr to a special register (PRIMASK, BASEPRI, FAULTMASK, CONTROL, ...).
constexpr bool is_msr(std::uint16_t first) { return (first & 0xFFF0) == 0xF380; }
// An instruction that may write PRIMASK, FAULTMASK, BASEPRI or CONTROL.
constexpr bool writes_special(std::uint16_t first) { return is_cps(first) || is_msr(first); }
// An instruction after which a masked exception may become takeable.
constexpr bool may_unmask(std::uint16_t first) { return is_cps_enable(first) || is_msr(first); }

// b . (a branch to itself).
constexpr bool is_branch_to_self(std::uint16_t first) { return first == 0xE7FE; }

}  // namespace vboard::thumb
