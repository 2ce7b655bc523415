// The core registers as the board and its tools name them.
#pragma once

namespace vboard {

// Sp is the stack pointer in use; Msp and Psp are the two banked stack
// pointers (thread mode always uses the main stack here). Xpsr read through
// the core is complete: flags, the Thumb bit and the exception number.
enum class Reg {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr, Primask, Basepri, Faultmask, Control, Msp, Psp,
};
inline constexpr int kRegCount = static_cast<int>(Reg::Psp) + 1;

}  // namespace vboard
