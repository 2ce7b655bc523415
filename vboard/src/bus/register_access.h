// Splits a bus access of 1, 2 or 4 bytes into the 32-bit register it hits and
// the byte lanes it touches, so register decoders work on whole words.
#pragma once

#include <cstdint>

#include "common/hex.h"

namespace vboard {

struct RegisterWrite {
  std::uint32_t offset;  // word-aligned register offset
  std::uint32_t value;   // the written bytes, shifted into place
  std::uint32_t lanes;   // bits of the register the access touched

  // The register after an ordinary read/write access: untouched lanes keep `current`.
  constexpr std::uint32_t merged(std::uint32_t current) const { return (current & ~lanes) | (value & lanes); }
  // Bits written as 1 (for write-1 registers: set/clear/acknowledge).
  constexpr std::uint32_t ones() const { return value & lanes; }
  // Bits written as 0 (for write-0-to-clear registers).
  constexpr std::uint32_t zeros() const { return ~value & lanes; }
};

inline std::uint32_t lane_mask(unsigned size) {
  return size >= 4 ? 0xFFFF'FFFFu : (1u << (8 * size)) - 1u;
}

inline RegisterWrite decode_write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const unsigned shift = 8 * (offset & 3u);
  const std::uint32_t mask = lane_mask(size);
  return RegisterWrite{offset & ~3u, (value & mask) << shift, mask << shift};
}

// The bytes of `word` (the register at offset & ~3) that a read of `size` at `offset` returns.
inline std::uint32_t extract_read(std::uint32_t word, std::uint32_t offset, unsigned size) {
  return (word >> (8 * (offset & 3u))) & lane_mask(size);
}

inline bool bit(std::uint32_t value, unsigned n) { return ((value >> n) & 1u) != 0; }
inline std::uint32_t field(std::uint32_t value, unsigned lsb, unsigned width) {
  return (value >> lsb) & ((1u << width) - 1u);
}


}  // namespace vboard
