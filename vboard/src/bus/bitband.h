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
std::optional<BitbandTarget> bitband_target(std::uint32_t address);

}  // namespace vboard
