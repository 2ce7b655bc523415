// Register map of alternate-function I/O: offsets, bits and the
// access rules of each register.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::afio {

inline constexpr std::uint32_t kEvcr = 0x00, kMapr = 0x04, kExticr1 = 0x08, kExticr2 = 0x0C, kExticr3 = 0x10,
                               kExticr4 = 0x14, kMapr2 = 0x1C;

// EVCR: PIN, PORT, EVOE.
inline constexpr std::uint32_t kEvoe = 1u << 7, kEvcrBits = 0xFF;
// MAPR: the remap bits 0..20 read back; SWJ_CFG (26:24) is write-only.
inline constexpr std::uint32_t kMaprRemaps = 0x001F'FFFF, kSwjCfgShift = 24, kSwjCfgMask = 7u << 24;
inline constexpr unsigned kTim1Shift = 6, kTim2Shift = 8, kTim3Shift = 10, kTim4Shift = 12;
inline constexpr std::uint32_t kTimerRemapMask =
    (3u << kTim1Shift) | (3u << kTim2Shift) | (3u << kTim3Shift) | (1u << kTim4Shift);

inline constexpr RegisterRow kRegisters[] = {
    {.name = "EVCR", .offset = kEvcr, .writable = kEvcrBits},
    {.name = "MAPR", .offset = kMapr, .writable = kMaprRemaps, .write_only = kSwjCfgMask},
    {.name = "EXTICR1", .offset = kExticr1, .writable = 0xFFFF},
    {.name = "EXTICR2", .offset = kExticr2, .writable = 0xFFFF},
    {.name = "EXTICR3", .offset = kExticr3, .writable = 0xFFFF},
    {.name = "EXTICR4", .offset = kExticr4, .writable = 0xFFFF},
    // MAPR2 remaps only peripherals this chip lacks: it reads 0, setting a bit is reported.
    {.name = "MAPR2", .offset = kMapr2, .write_only = 0xFFFF'FFFF},
};

}  // namespace vboard::afio
