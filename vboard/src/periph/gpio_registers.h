// Register map of a GPIO port: offsets, bits
// and the access rules of each register.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::gpio {

inline constexpr std::uint32_t kCrl = 0x00, kCrh = 0x04, kIdr = 0x08, kOdr = 0x0C, kBsrr = 0x10, kBrr = 0x14,
                               kLckr = 0x18;
inline constexpr std::uint32_t kLckk = 1u << 16;
inline constexpr std::uint32_t kConfigReset = 0x4444'4444;  // every pin a floating input

inline constexpr RegisterRow kRegisters[] = {
    // Four bits per pin; a locked pin keeps its own.
    {.name = "CRL", .offset = kCrl, .reset = kConfigReset, .writable = 0xFFFF'FFFF},
    {.name = "CRH", .offset = kCrh, .reset = kConfigReset, .writable = 0xFFFF'FFFF},
    {.name = "IDR", .offset = kIdr, .read_only = 0xFFFF, .flags = kLive},
    {.name = "ODR", .offset = kOdr, .writable = 0xFFFF},
    // Set (15:0) and reset (31:16) one pin's ODR bit per 1 written; set wins.
    {.name = "BSRR", .offset = kBsrr, .write_only = 0xFFFF'FFFF},
    {.name = "BRR", .offset = kBrr, .write_only = 0xFFFF},
    // LCK[15:0] and the key bit LCKK; its reads are part of the lock sequence.
    {.name = "LCKR", .offset = kLckr, .writable = 0x0001'FFFF, .flags = kLive},
};

}  // namespace vboard::gpio
