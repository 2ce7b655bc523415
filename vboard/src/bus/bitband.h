// Bit-band aliases: each word of an alias region stands for one bit of the
// matching region, so a single load or store reads or changes one bit.
#pragma once

#include <cstdint>
#include <optional>

namespace vboard {

inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramAlias = 0x22000000;
inline constexpr std::uint32_t kPeriphBase = 0x40000000;
inline constexpr std::uint32_t kPeriphAlias = 0x42000000;
inline constexpr std::uint32_t kAliasSize = 0x02000000;

struct BitbandTarget {
  std::uint32_t word;  // address of the target word
  unsigned bit;        // 0..31
  bool operator==(const BitbandTarget&) const = default;
};

// The bit that alias `address` stands for, nothing outside both alias regions.
// 32 alias words per target byte: byte offset / 32, bit (offset / 4) % 8;
// taken as a bit of the aligned word holding that byte. Inline: the bus asks
// it of every access.
constexpr std::optional<BitbandTarget> bitband_target(std::uint32_t address) {
  std::uint32_t base;
  std::uint32_t offset;
  if (address - kSramAlias < kAliasSize) {
    base = kSramBase;
    offset = address - kSramAlias;
  } else if (address - kPeriphAlias < kAliasSize) {
    base = kPeriphBase;
    offset = address - kPeriphAlias;
  } else {
    return std::nullopt;
  }
  return BitbandTarget{base + ((offset / 32) & ~3u), (offset / 4) % 32};
}

}  // namespace vboard
