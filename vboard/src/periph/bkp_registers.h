// Register map of the backup registers (medium density): offsets,
// bits and the access rules of each register. 16-bit registers on 32-bit
// boundaries; offset 0x00 and the data registers of the larger parts (from
// 0x40) are reserved here.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::bkp {

inline constexpr unsigned kDataRegisters = 10;
inline constexpr std::uint32_t kDr1 = 0x04, kRtccr = 0x2C, kCr = 0x30, kCsr = 0x34;
constexpr std::uint32_t data_offset(unsigned index) { return kDr1 + 4 * index; }  // DR1 is index 0
constexpr bool is_data(std::uint32_t offset) { return offset >= kDr1 && offset < data_offset(kDataRegisters); }

// RTCCR
inline constexpr std::uint32_t kCalMask = 0x7F, kCco = 1u << 7, kAsoe = 1u << 8, kAsos = 1u << 9;
// CR
inline constexpr std::uint32_t kTpe = 1u << 0, kTpal = 1u << 1;
// CSR
inline constexpr std::uint32_t kCte = 1u << 0, kCti = 1u << 1, kTpie = 1u << 2, kTef = 1u << 8, kTif = 1u << 9;

inline constexpr RegisterRow kRegisters[] = {
    {.name = "DR1", .offset = data_offset(0), .writable = 0xFFFF},
    {.name = "DR2", .offset = data_offset(1), .writable = 0xFFFF},
    {.name = "DR3", .offset = data_offset(2), .writable = 0xFFFF},
    {.name = "DR4", .offset = data_offset(3), .writable = 0xFFFF},
    {.name = "DR5", .offset = data_offset(4), .writable = 0xFFFF},
    {.name = "DR6", .offset = data_offset(5), .writable = 0xFFFF},
    {.name = "DR7", .offset = data_offset(6), .writable = 0xFFFF},
    {.name = "DR8", .offset = data_offset(7), .writable = 0xFFFF},
    {.name = "DR9", .offset = data_offset(8), .writable = 0xFFFF},
    {.name = "DR10", .offset = data_offset(9), .writable = 0xFFFF},
    {.name = "RTCCR", .offset = kRtccr, .writable = kCalMask | kCco | kAsoe | kAsos},
    {.name = "CR", .offset = kCr, .writable = kTpe | kTpal},
    // CTE and CTI clear TEF and TIF when written 1 and read 0.
    {.name = "CSR", .offset = kCsr, .writable = kTpie, .read_only = kTef | kTif, .write_only = kCte | kCti},
};

}  // namespace vboard::bkp
