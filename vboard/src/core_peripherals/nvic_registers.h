// The NVIC register block (0xE000E100): set/clear enable and pending banks,
// active bits and priority bytes of the 43 interrupts, decoded onto the
// exception model (Nvic). Register map and access rules here, decode in
// nvic_registers.cpp.
#pragma once

#include <cstdint>

#include "bus/register_block.h"

namespace vboard {

class Nvic;

namespace nvic {

inline constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200,
                               kIpr = 0x300;
inline constexpr std::uint32_t kBankSpan = 0x80;  // each bit bank spans 32 words, 2 of them implemented

// Interrupts 0..31 in the first word of a bank, 32..42 in the second.
inline constexpr std::uint32_t kWord0 = 0xFFFF'FFFF, kWord1 = 0x0000'07FF;
// Four priority bytes per IPR word, upper four bits implemented; IPR10 holds 40..42.
inline constexpr std::uint32_t kPriorityBytes = 0xF0F0'F0F0, kLastPriorityBytes = 0x00F0'F0F0;

#define VBOARD_NVIC_IPR(n) \
  {.name = "IPR" #n, .offset = kIpr + 4 * (n), .writable = kPriorityBytes, .flags = kLive}

inline constexpr RegisterRow kRegisters[] = {
    {.name = "ISER0", .offset = kIser, .set_on_1 = kWord0, .flags = kLive},
    {.name = "ISER1", .offset = kIser + 4, .set_on_1 = kWord1, .flags = kLive},
    {.name = "ICER0", .offset = kIcer, .clear_on_1 = kWord0, .flags = kLive},
    {.name = "ICER1", .offset = kIcer + 4, .clear_on_1 = kWord1, .flags = kLive},
    {.name = "ISPR0", .offset = kIspr, .set_on_1 = kWord0, .flags = kLive},
    {.name = "ISPR1", .offset = kIspr + 4, .set_on_1 = kWord1, .flags = kLive},
    {.name = "ICPR0", .offset = kIcpr, .clear_on_1 = kWord0, .flags = kLive},
    {.name = "ICPR1", .offset = kIcpr + 4, .clear_on_1 = kWord1, .flags = kLive},
    {.name = "IABR0", .offset = kIabr, .read_only = kWord0, .flags = kLive},
    {.name = "IABR1", .offset = kIabr + 4, .read_only = kWord1, .flags = kLive},
    VBOARD_NVIC_IPR(0), VBOARD_NVIC_IPR(1), VBOARD_NVIC_IPR(2), VBOARD_NVIC_IPR(3), VBOARD_NVIC_IPR(4),
    VBOARD_NVIC_IPR(5), VBOARD_NVIC_IPR(6), VBOARD_NVIC_IPR(7), VBOARD_NVIC_IPR(8), VBOARD_NVIC_IPR(9),
    {.name = "IPR10", .offset = kIpr + 40, .writable = kLastPriorityBytes, .flags = kLive},
};

#undef VBOARD_NVIC_IPR

}  // namespace nvic

class NvicRegisters final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = 0xE000E100;
  NvicRegisters(Nvic& nvic, Diagnostics& diagnostics);

 private:
  std::uint32_t live_value(const RegisterRow& reg) const override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;

  Nvic& nvic_;
};

}  // namespace vboard
