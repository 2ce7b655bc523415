// Flash memory interface: the access control register (wait states, half-cycle
// access, prefetch buffer) and the programming registers. Flash programming and
// option bytes are not modelled: using them is reported. Register map in
// flash_interface_registers.h.
#pragma once

#include <cstdint>

#include "bus/register_block.h"
#include "cpu/flash_timing.h"
#include "periph/flash_interface_registers.h"

namespace vboard {

class ClockTree;

class FlashInterface final : public RegisterBlock, public FlashTiming {
 public:
  static constexpr std::uint32_t kAcr = flash::kAcr, kKeyr = flash::kKeyr, kOptKeyr = flash::kOptKeyr,
                                 kSr = flash::kSr, kCr = flash::kCr, kAr = flash::kAr, kObr = flash::kObr,
                                 kWrpr = flash::kWrpr;
  static constexpr std::uint32_t kKey1 = flash::kKey1, kKey2 = flash::kKey2;

  // With a clock tree, a SYSCLK too fast for the programmed wait states is reported.
  explicit FlashInterface(Diagnostics& diagnostics, const ClockTree* clocks = nullptr);

  unsigned latency() const { return stored(kAcr) & flash::kLatencyMask; }
  bool prefetch_enabled() const { return (stored(kAcr) & flash::kPrftbe) != 0; }
  bool locked() const { return (stored(kCr) & flash::kLock) != 0; }
  void reset() override;

 private:
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override;
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override;
  void write_key(std::uint32_t key);
  void check_wait_states();
  // FlashTiming, for the core's instruction fetch, after each change of ACR.
  void update_fetch_timing() { set_fetch_timing(latency(), prefetch_enabled()); }

  const ClockTree* clocks_;
  unsigned key_stage_ = 0;  // 1 after KEY1 was written to KEYR, 2 after a wrong key
};

}  // namespace vboard
