// The MCU debug block: CR's bits choose which clocks stop while a debugger
// has the core halted. Only DBG_IWDG_STOP acts here (the independent
// watchdog listens); the other bits are kept for the debugger to read.
//
// CR is reset by power-on only (its row's reset domain): a system reset
// keeps it, so a debugger's settings outlive the resets it causes.
//
// Whether the core is halted is this block's input, given by whoever halts
// it. The board's own debugger halts virtual time together with the core,
// so there nothing counts while halted, frozen or not.
#pragma once

#include <functional>
#include <vector>

#include "bus/register_block.h"
#include "periph/dbgmcu_registers.h"

namespace vboard {

class Dbgmcu final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCr = dbgmcu::kCr;

  explicit Dbgmcu(Diagnostics& diagnostics);

  // The core halted by a debugger, or running again.
  void set_core_halted(bool halted);
  bool core_halted() const { return core_halted_; }
  // The independent watchdog's counter stands still now (DBG_IWDG_STOP while halted).
  bool independent_watchdog_frozen() const { return core_halted_ && (stored(kCr) & dbgmcu::kDbgIwdgStop) != 0; }

  // Called after any change of what the block tells its listeners.
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  void notify();

  bool core_halted_ = false;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace vboard
