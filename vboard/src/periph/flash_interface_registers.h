// Register map of the flash memory interface: offsets, bits and
// the access rules of each register.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::flash {

inline constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x04, kOptKeyr = 0x08, kSr = 0x0C, kCr = 0x10, kAr = 0x14,
                               kObr = 0x1C, kWrpr = 0x20;
inline constexpr std::uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;

// ACR
inline constexpr std::uint32_t kLatencyMask = 7u, kHlfcya = 1u << 3, kPrftbe = 1u << 4, kPrftbs = 1u << 5;
// SR
inline constexpr std::uint32_t kBsy = 1u << 0, kPgerr = 1u << 2, kWrprterr = 1u << 4, kEop = 1u << 5;
// CR
inline constexpr std::uint32_t kPg = 1u << 0, kPer = 1u << 1, kMer = 1u << 2, kOptpg = 1u << 4, kOpter = 1u << 5,
                               kStrt = 1u << 6, kLock = 1u << 7, kOptwre = 1u << 9, kErrie = 1u << 10,
                               kEopie = 1u << 12;
inline constexpr std::uint32_t kOperations = kPg | kPer | kMer | kOptpg | kOpter | kStrt;

inline constexpr RegisterRow kRegisters[] = {
    // PRFTBS shows whether the prefetch buffer is on.
    {.name = "ACR", .offset = kAcr, .reset = kPrftbe | kPrftbs, .writable = kLatencyMask | kHlfcya | kPrftbe,
     .read_only = kPrftbs},
    {.name = "KEYR", .offset = kKeyr, .write_only = 0xFFFF'FFFF},
    {.name = "OPTKEYR", .offset = kOptKeyr, .write_only = 0xFFFF'FFFF},
    {.name = "SR", .offset = kSr, .clear_on_1 = kPgerr | kWrprterr | kEop, .read_only = kBsy},
    // LOCK is set by writing 1 and cleared by the key sequence; OPTWRE is set
    // by the option key sequence and cleared by writing 0.
    {.name = "CR", .offset = kCr, .reset = kLock, .writable = kOperations | kErrie | kEopie, .clear_on_0 = kOptwre,
     .set_on_1 = kLock},
    {.name = "AR", .offset = kAr, .write_only = 0xFFFF'FFFF},
    // Option bytes as erased, read protection off; no page write-protected.
    {.name = "OBR", .offset = kObr, .reset = 0x03FF'FFFC, .read_only = 0x03FF'FFFF},
    {.name = "WRPR", .offset = kWrpr, .reset = 0xFFFF'FFFF, .read_only = 0xFFFF'FFFF},
};

}  // namespace vboard::flash
