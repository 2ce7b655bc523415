// Register map of TIM1 (advanced-control) and TIM2..TIM4 (general-purpose):
// offsets, bit positions, and the register table of each timer kind (the
// bits each register implements, access types, reset values).
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::tim {

// Offsets.
inline constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14,
                               kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C,
                               kRcr = 0x30, kCcr1 = 0x34, kCcr2 = 0x38, kCcr3 = 0x3C, kCcr4 = 0x40, kBdtr = 0x44,
                               kDcr = 0x48, kDmar = 0x4C;
inline constexpr std::uint32_t kLastRegister = kDmar;

// CR1
inline constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3, kDir = 1u << 4,
                               kCmsMask = 3u << 5, kArpe = 1u << 7, kCkdShift = 8, kCkdMask = 3u << 8;
// CR2
inline constexpr std::uint32_t kCcpc = 1u << 0, kCcus = 1u << 2, kCcds = 1u << 3, kMmsMask = 7u << 4,
                               kTi1s = 1u << 7, kOisShift = 8;  // OISx at 8 + 2(x-1), OISxN one above
// CR1 CMS field values
inline constexpr unsigned kCmsShift = 5;
// SMCR
inline constexpr std::uint32_t kSmsMask = 7u, kTsShift = 4, kTsMask = 7u << 4, kMsm = 1u << 7, kEtfShift = 8,
                               kEtpsShift = 12, kEce = 1u << 14, kEtp = 1u << 15;
// Slave modes (SMCR SMS) and trigger inputs (SMCR TS).
enum class SlaveMode : std::uint8_t { Off = 0, Encoder1, Encoder2, Encoder3, Reset, Gated, Trigger, ExternalClock1 };
enum class TriggerInput : std::uint8_t { Itr0 = 0, Itr1, Itr2, Itr3, Ti1fEd, Ti1fp1, Ti2fp2, Etrf };
// DIER / SR / EGR share the event bit positions.
inline constexpr std::uint32_t kUpdate = 1u << 0, kCc1 = 1u << 1, kCom = 1u << 5, kTrigger = 1u << 6,
                               kBreak = 1u << 7;
inline constexpr std::uint32_t kCcAll = 0xFu << 1;
inline constexpr std::uint32_t kDierDmaMask = 0x7F00;  // UDE, CCxDE, COMDE, TDE
inline constexpr std::uint32_t kCcOvercaptureShift = 9;  // SR CCxOF
// CCER: per channel x (0-based) at 4x: CCxE, CCxP, CCxNE, CCxNP.
inline constexpr unsigned kCcE = 0, kCcP = 1, kCcNE = 2, kCcNP = 3;
// BDTR
inline constexpr std::uint32_t kDtgMask = 0xFF, kLockMask = 3u << 8, kOssi = 1u << 10, kOssr = 1u << 11,
                               kBke = 1u << 12, kBkp = 1u << 13, kAoe = 1u << 14, kMoe = 1u << 15;

inline constexpr std::uint32_t kArrReset = 0xFFFF;

// The registers of each timer kind. CR1 shows the counter's direction while
// centre-aligned and CNT the running count: both are the model's (kLive).
// DMAR is no row: outside a DMA burst it is the register DCR DBA points at,
// which the model looks up before the block. A general-purpose timer has no
// RCR and BDTR, no complementary outputs, no COM and break events.
inline constexpr RegisterRow kGeneralRegisters[] = {
    {.name = "CR1", .offset = kCr1, .writable = 0x03FF, .flags = kLive},
    {.name = "CR2", .offset = kCr2, .writable = 0x00F8},
    {.name = "SMCR", .offset = kSmcr, .writable = 0xFFF7},
    {.name = "DIER", .offset = kDier, .writable = 0x5F5F},
    {.name = "SR", .offset = kSr, .clear_on_0 = 0x1E5F},
    {.name = "EGR", .offset = kEgr, .write_only = 0x005F},
    {.name = "CCMR1", .offset = kCcmr1, .writable = 0xFFFF},
    {.name = "CCMR2", .offset = kCcmr2, .writable = 0xFFFF},
    {.name = "CCER", .offset = kCcer, .writable = 0x3333},
    {.name = "CNT", .offset = kCnt, .writable = 0xFFFF, .flags = kLive},
    {.name = "PSC", .offset = kPsc, .writable = 0xFFFF},
    {.name = "ARR", .offset = kArr, .reset = kArrReset, .writable = 0xFFFF},
    {.name = "CCR1", .offset = kCcr1, .writable = 0xFFFF},
    {.name = "CCR2", .offset = kCcr2, .writable = 0xFFFF},
    {.name = "CCR3", .offset = kCcr3, .writable = 0xFFFF},
    {.name = "CCR4", .offset = kCcr4, .writable = 0xFFFF},
    {.name = "DCR", .offset = kDcr, .writable = 0x1F1F},
};
inline constexpr RegisterRow kAdvancedRegisters[] = {
    {.name = "CR1", .offset = kCr1, .writable = 0x03FF, .flags = kLive},
    {.name = "CR2", .offset = kCr2, .writable = 0x7FFD},
    {.name = "SMCR", .offset = kSmcr, .writable = 0xFFF7},
    {.name = "DIER", .offset = kDier, .writable = 0x7FFF},
    {.name = "SR", .offset = kSr, .clear_on_0 = 0x1EFF},
    {.name = "EGR", .offset = kEgr, .write_only = 0x00FF},
    {.name = "CCMR1", .offset = kCcmr1, .writable = 0xFFFF},
    {.name = "CCMR2", .offset = kCcmr2, .writable = 0xFFFF},
    {.name = "CCER", .offset = kCcer, .writable = 0x3FFF},
    {.name = "CNT", .offset = kCnt, .writable = 0xFFFF, .flags = kLive},
    {.name = "PSC", .offset = kPsc, .writable = 0xFFFF},
    {.name = "ARR", .offset = kArr, .reset = kArrReset, .writable = 0xFFFF},
    {.name = "RCR", .offset = kRcr, .writable = 0x00FF},
    {.name = "CCR1", .offset = kCcr1, .writable = 0xFFFF},
    {.name = "CCR2", .offset = kCcr2, .writable = 0xFFFF},
    {.name = "CCR3", .offset = kCcr3, .writable = 0xFFFF},
    {.name = "CCR4", .offset = kCcr4, .writable = 0xFFFF},
    {.name = "BDTR", .offset = kBdtr, .writable = 0xFFFF},
    {.name = "DCR", .offset = kDcr, .writable = 0x1F1F},
};

// Output-compare modes (CCMRx OCxM).
enum class OcMode : std::uint8_t {
  Frozen = 0,
  ActiveOnMatch = 1,
  InactiveOnMatch = 2,
  Toggle = 3,
  ForceInactive = 4,
  ForceActive = 5,
  Pwm1 = 6,
  Pwm2 = 7,
};

// Dead time in units of tDTS for a BDTR DTG value.
constexpr std::uint32_t dead_time_dts(std::uint32_t dtg) {
  dtg &= 0xFF;
  if ((dtg & 0x80) == 0) return dtg;                          // 0xxxxxxx: DTG x 1
  if ((dtg & 0xC0) == 0x80) return (64 + (dtg & 0x3F)) * 2;   // 10xxxxxx: (64 + DTG[5:0]) x 2
  if ((dtg & 0xE0) == 0xC0) return (32 + (dtg & 0x1F)) * 8;   // 110xxxxx: (32 + DTG[4:0]) x 8
  return (32 + (dtg & 0x1F)) * 16;                            // 111xxxxx: (32 + DTG[4:0]) x 16
}

}  // namespace vboard::tim
