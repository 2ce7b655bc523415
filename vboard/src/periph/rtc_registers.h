// Register map of the real-time clock: offsets, bits and the
// access rules of each register. 16-bit registers on 32-bit boundaries.
// CRL, DIV and CNT show the RTC core's state, computed when read; PRL and ALR
// are write-only and, like CNT, reach the core only through configuration mode.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::rtc {

inline constexpr std::uint32_t kCrh = 0x00, kCrl = 0x04, kPrlh = 0x08, kPrll = 0x0C, kDivh = 0x10, kDivl = 0x14,
                               kCnth = 0x18, kCntl = 0x1C, kAlrh = 0x20, kAlrl = 0x24;
// CRH
inline constexpr std::uint32_t kSecie = 1u << 0, kAlrie = 1u << 1, kOwie = 1u << 2;
// CRL
inline constexpr std::uint32_t kSecf = 1u << 0, kAlrf = 1u << 1, kOwf = 1u << 2, kRsf = 1u << 3, kCnf = 1u << 4,
                               kRtoff = 1u << 5;
inline constexpr std::uint32_t kFlags = kSecf | kAlrf | kOwf;
// Reset values of the core (backup-domain reset).
inline constexpr std::uint32_t kPrlReset = 0x8000, kDivReset = 0x8000, kAlrReset = 0xFFFF'FFFF;

inline constexpr RegisterRow kRegisters[] = {
    {.name = "CRH", .offset = kCrh, .writable = kSecie | kAlrie | kOwie},
    // SECF, ALRF, OWF and RSF are cleared by writing 0; RTOFF shows a write in progress.
    {.name = "CRL", .offset = kCrl, .reset = kRtoff, .writable = kCnf, .clear_on_0 = kFlags | kRsf,
     .read_only = kRtoff, .flags = kLive},
    {.name = "PRLH", .offset = kPrlh, .write_only = 0xF},
    {.name = "PRLL", .offset = kPrll, .write_only = 0xFFFF},
    {.name = "DIVH", .offset = kDivh, .read_only = 0xF, .flags = kLive | kTimeDependent},
    {.name = "DIVL", .offset = kDivl, .reset = kDivReset, .read_only = 0xFFFF, .flags = kLive | kTimeDependent},
    {.name = "CNTH", .offset = kCnth, .writable = 0xFFFF, .flags = kLive | kTimeDependent},
    {.name = "CNTL", .offset = kCntl, .writable = 0xFFFF, .flags = kLive | kTimeDependent},
    {.name = "ALRH", .offset = kAlrh, .write_only = 0xFFFF},
    {.name = "ALRL", .offset = kAlrl, .write_only = 0xFFFF},
};

}  // namespace vboard::rtc
