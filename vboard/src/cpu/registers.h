// The core registers as the board and its tools name them.
#pragma once

#include <cstdint>

namespace vboard {

// Sp is the stack pointer in use; Msp and Psp are the two banked stack
// pointers (thread mode always uses the main stack here). Xpsr read through
// the core is complete: flags, the Thumb bit and the exception number.
enum class Reg {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr, Primask, Basepri, Faultmask, Control, Msp, Psp,
};
inline constexpr int kRegCount = static_cast<int>(Reg::Psp) + 1;

// Fields of xPSR.
namespace xpsr {
inline constexpr std::uint32_t kThumb = 1u << 24;
inline constexpr std::uint32_t kFlags = 0xF8000000;  // N Z C V Q
inline constexpr std::uint32_t kStackPadded = 1u << 9;  // in a stacked xPSR: the frame was aligned
inline constexpr std::uint32_t kIt = 0x0600FC00;  // IT[1:0] in 26-25, IT[7:2] in 15-10
inline constexpr std::uint32_t kExceptionNumber = 0x1FF;
}  // namespace xpsr

}  // namespace vboard
