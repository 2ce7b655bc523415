// Register map of the power control block: offsets, bits and the
// access rules of each register.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::pwr {

inline constexpr std::uint32_t kCr = 0x00, kCsr = 0x04;

// CR
inline constexpr std::uint32_t kLpds = 1u << 0, kPdds = 1u << 1, kCwuf = 1u << 2, kCsbf = 1u << 3, kPvde = 1u << 4,
                               kPlsMask = 7u << 5, kDbp = 1u << 8;
// CSR
inline constexpr std::uint32_t kWuf = 1u << 0, kSbf = 1u << 1, kPvdo = 1u << 2, kEwup = 1u << 8;

inline constexpr RegisterRow kRegisters[] = {
    // CWUF and CSBF clear the wake-up and standby flags when written 1 and read 0.
    {.name = "CR", .offset = kCr, .writable = kLpds | kPdds | kPvde | kPlsMask | kDbp, .write_only = kCwuf | kCsbf},
    {.name = "CSR", .offset = kCsr, .writable = kEwup, .read_only = kWuf | kSbf | kPvdo},
};

}  // namespace vboard::pwr
