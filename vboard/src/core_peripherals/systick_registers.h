// Register map of SysTick (0xE000E010): offsets, bits and the access rules of
// each register.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::systick {

inline constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;

// CTRL
inline constexpr std::uint32_t kEnable = 1u << 0, kTickint = 1u << 1, kClksource = 1u << 2, kCountflag = 1u << 16;
inline constexpr std::uint32_t kCounterMask = 0x00FF'FFFF;
// CALIB: NOREF, and TENMS = 9000, 1 ms at the 9 MHz of HCLK/8.
inline constexpr std::uint32_t kCalibValue = 0x4000'2328;

inline constexpr RegisterRow kRegisters[] = {
    // COUNTFLAG is set when the counter reaches 0 and cleared by reading CTRL.
    {.name = "CTRL", .offset = kCtrl, .writable = kEnable | kTickint | kClksource, .read_only = kCountflag,
     .flags = kLive},
    {.name = "LOAD", .offset = kLoad, .writable = kCounterMask, .flags = kLive},
    // Any write clears the counter (and COUNTFLAG).
    {.name = "VAL", .offset = kVal, .read_only = kCounterMask, .flags = kLive | kTimeDependent | kWriteClears},
    {.name = "CALIB", .offset = kCalib, .reset = kCalibValue, .read_only = 0xC0FF'FFFF},
};

}  // namespace vboard::systick
