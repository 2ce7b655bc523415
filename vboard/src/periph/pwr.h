// Power control: CR (low-power mode selection, voltage detector, backup-domain
// write access DBP) and CSR (wake-up and standby flags). Only DBP has an effect
// on this board; the low-power modes themselves belong to the core's sleep.
// Register map in pwr_registers.h.
#pragma once

#include <cstdint>

#include "bus/register_block.h"
#include "periph/pwr_registers.h"

namespace vboard {

class Pwr final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCr = pwr::kCr, kCsr = pwr::kCsr;
  static constexpr std::uint32_t kCrDbp = pwr::kDbp;

  explicit Pwr(Diagnostics& diagnostics);

  // PWR_CR DBP: writes to RCC_BDCR, the RTC and the backup registers are allowed.
  bool backup_write_enabled() const { return (stored(kCr) & kCrDbp) != 0; }
  // RCC APB1RSTR PWRRST and every system reset: DBP is cleared with the rest.
  void reset() override;

 private:
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
};

}  // namespace vboard
