// Flash memory interface: the access control register (wait states, half-cycle
// access, prefetch buffer) and the programming registers. Flash programming and
// option bytes are not modelled: using them is reported.
#pragma once

#include <cstdint>
#include <string_view>

#include "bus/mmio_device.h"

namespace vboard {

class ClockTree;
class Diagnostics;

class FlashInterface final : public MmioDevice {
 public:
  // With a clock tree, a SYSCLK too fast for the programmed wait states is reported.
  FlashInterface(Diagnostics& diagnostics, const ClockTree* clocks = nullptr);

  static constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x04, kOptKeyr = 0x08, kSr = 0x0C, kCr = 0x10, kAr = 0x14,
                                 kObr = 0x1C, kWrpr = 0x20;
  static constexpr std::uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;

  std::string_view name() const override { return "FLASH"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  unsigned latency() const { return acr_ & 7u; }
  bool prefetch_enabled() const { return (acr_ & (1u << 4)) != 0; }
  void reset();

 private:
  std::uint32_t read_register(std::uint32_t offset) const;
  void write_register(std::uint32_t offset, std::uint32_t value);
  void check_wait_states();

  Diagnostics& diagnostics_;
  const ClockTree* clocks_;
  std::uint32_t acr_ = 0;
  std::uint32_t cr_ = 0;
  std::uint32_t sr_ = 0;
  std::uint32_t ar_ = 0;
  unsigned key_stage_ = 0;  // 1 after KEY1 was written to KEYR
};

}  // namespace vboard
