// DBGMCU behaviour: CR writes and the halted input reach the listeners.
#include "periph/dbgmcu.h"

namespace vboard {

Dbgmcu::Dbgmcu(Diagnostics& diagnostics) : RegisterBlock("DBGMCU", dbgmcu::kRegisters, diagnostics) {}

void Dbgmcu::set_core_halted(bool halted) {
  if (halted == core_halted_) return;
  core_halted_ = halted;
  notify();
}

void Dbgmcu::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  (void)reg;
  if (update.changed() & dbgmcu::kDbgIwdgStop) notify();
}

void Dbgmcu::notify() {
  for (const auto& listener : listeners_) listener();
}

}  // namespace vboard
