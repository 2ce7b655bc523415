// Power control: CR (low-power mode selection, voltage detector, backup-domain
// write access DBP) and CSR (wake-up and standby flags). Only DBP has an effect
// on this board; the low-power modes themselves belong to the core's sleep.
#pragma once

#include <cstdint>
#include <string_view>

#include "bus/mmio_device.h"

namespace vboard {

class Diagnostics;

class Pwr final : public MmioDevice {
 public:
  explicit Pwr(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

  static constexpr std::uint32_t kCr = 0x00, kCsr = 0x04;
  static constexpr std::uint32_t kCrDbp = 1u << 8;

  std::string_view name() const override { return "PWR"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  // PWR_CR DBP: writes to RCC_BDCR, the RTC and the backup registers are allowed.
  bool backup_write_enabled() const { return (cr_ & kCrDbp) != 0; }
  void reset();  // RCC APB1RSTR PWRRST

 private:
  Diagnostics& diagnostics_;
  std::uint32_t cr_ = 0;
  std::uint32_t csr_ = 0;
};

}  // namespace vboard
