// Register map of the external interrupt/event controller:
// offsets and the access rules of each register, one bit per line 0..18.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::exti {

inline constexpr std::uint32_t kImr = 0x00, kEmr = 0x04, kRtsr = 0x08, kFtsr = 0x0C, kSwier = 0x10, kPr = 0x14;
inline constexpr unsigned kLines = 19;
inline constexpr std::uint32_t kLineMask = (1u << kLines) - 1;

inline constexpr RegisterRow kRegisters[] = {
    {.name = "IMR", .offset = kImr, .writable = kLineMask},
    {.name = "EMR", .offset = kEmr, .writable = kLineMask},
    {.name = "RTSR", .offset = kRtsr, .writable = kLineMask},
    {.name = "FTSR", .offset = kFtsr, .writable = kLineMask},
    // A 1 written over a 0 sets the line's pending bit; clearing PR clears it.
    {.name = "SWIER", .offset = kSwier, .set_on_1 = kLineMask},
    {.name = "PR", .offset = kPr, .clear_on_1 = kLineMask},
};

}  // namespace vboard::exti
