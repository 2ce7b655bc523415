// Register map of the MCU debug block: its control register CR, which says
// what the chip keeps doing while a debugger has the core halted or asleep.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::dbgmcu {

inline constexpr std::uint32_t kCr = 0x04;

// CR
inline constexpr std::uint32_t kDbgSleep = 1u << 0, kDbgStop = 1u << 1, kDbgStandby = 1u << 2,
                               kTraceIoen = 1u << 5, kTraceModeMask = 3u << 6, kDbgIwdgStop = 1u << 8,
                               kDbgWwdgStop = 1u << 9, kDbgTimStopMask = 0xFu << 10, kDbgCanStop = 1u << 14,
                               kDbgI2cTimeoutMask = 3u << 15;
inline constexpr std::uint32_t kCrWritable = kDbgSleep | kDbgStop | kDbgStandby | kTraceIoen | kTraceModeMask |
                                             kDbgIwdgStop | kDbgWwdgStop | kDbgTimStopMask | kDbgCanStop |
                                             kDbgI2cTimeoutMask;

// IDCODE (offset 0) is the debugger's to read and is not described.
inline constexpr RegisterRow kRegisters[] = {
    {.name = "CR", .offset = kCr, .writable = kCrWritable},
};

}  // namespace vboard::dbgmcu
