// The STM32F103VB's memory map as the core sees it: 128 KB flash at
// 0x08000000, aliased at 0x00000000 (boot from flash); 20 KB RAM at
// 0x20000000; the SRAM bit-band alias, the peripherals (with their bit-band
// alias) and the private peripheral bus reach the board's bus. Nothing
// answers anywhere else.
#pragma once

#include <cstdint>

namespace vboard::memory_map {

inline constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr std::uint32_t kFlashSize = 128 * 1024;
inline constexpr std::uint32_t kRamBase = 0x20000000;
inline constexpr std::uint32_t kRamSize = 20 * 1024;
inline constexpr std::uint32_t kPeriphBase = 0x40000000;
inline constexpr std::uint32_t kPeriphSize = 0x20000000;
inline constexpr std::uint32_t kSramAliasBase = 0x22000000;
inline constexpr std::uint32_t kSramAliasSize = 0x02000000;
inline constexpr std::uint32_t kPpbBase = 0xE0000000;
inline constexpr std::uint32_t kPpbSize = 0x00100000;

constexpr bool in_ram(std::uint32_t address) { return address - kRamBase < kRamSize; }
// In flash, at 0x08000000 or its alias at 0.
constexpr bool in_flash(std::uint32_t address) { return address - kFlashBase < kFlashSize || address < kFlashSize; }

// Regions of the default memory map that never hold code: peripherals,
// devices and the system region.
constexpr bool execute_never(std::uint32_t address) {
  return (address >= 0x40000000 && address < 0x60000000) || address >= 0xA0000000;
}

// Addresses the bus answers for (everything but flash and RAM that exists).
constexpr bool on_bus(std::uint32_t address) {
  return address - kSramAliasBase < kSramAliasSize || address - kPeriphBase < kPeriphSize ||
         address - kPpbBase < kPpbSize;
}

}  // namespace vboard::memory_map
