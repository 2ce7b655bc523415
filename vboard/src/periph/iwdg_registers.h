// Register map of the independent watchdog: offsets, keys, bits and the
// access rules of each register.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard::iwdg {

inline constexpr std::uint32_t kKr = 0x00, kPr = 0x04, kRlr = 0x08, kSr = 0x0C;

// KR keys
inline constexpr std::uint32_t kKeyMask = 0xFFFF, kUnlock = 0x5555, kReload = 0xAAAA, kStart = 0xCCCC;
// PR: the LSI divided by 4 << PR (7 divides by 256 like 6)
inline constexpr std::uint32_t kPrMask = 0x7;
// RLR: the value a reload puts into the 12-bit down-counter
inline constexpr std::uint32_t kRlMask = 0xFFF;
// SR: a PR or RLR write still on its way into the counter's domain
inline constexpr std::uint32_t kPvu = 1u << 0, kRvu = 1u << 1;

// What PR and RLR read is the value the counter uses, so all four are kept by
// the model.
inline constexpr RegisterRow kRegisters[] = {
    {.name = "KR", .offset = kKr, .write_only = kKeyMask, .flags = kLive},
    {.name = "PR", .offset = kPr, .writable = kPrMask, .flags = kLive},
    {.name = "RLR", .offset = kRlr, .reset = kRlMask, .writable = kRlMask, .flags = kLive},
    {.name = "SR", .offset = kSr, .read_only = kPvu | kRvu, .flags = kLive},
};

constexpr unsigned prescaler_divisor(std::uint32_t pr) { return 4u << (pr < 6 ? pr : 6); }

}  // namespace vboard::iwdg
