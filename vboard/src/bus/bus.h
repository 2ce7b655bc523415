// The system bus: routes CPU data accesses to RAM, flash, and register blocks,
// and provides the bit-band aliases of SRAM (0x22000000) and peripherals
// (0x42000000). Accesses that hit nothing are reported and fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/mmio_device.h"

namespace vboard {

class Diagnostics;

class Bus {
 public:
  explicit Bus(Diagnostics& diagnostics);

  // Maps `device` at [base, base + size). `gate` may be null (always clocked).
  void map(std::uint32_t base, std::uint32_t size, MmioDevice& device, const ClockGate* gate = nullptr);
  // Registers an address range that exists on the chip but has no model; any
  // access to it is reported as unmodelled, naming `what`.
  void mark_unmodelled(std::uint32_t base, std::uint32_t size, std::string what);

  // Register access from the CPU (or from bit-band). Returns nothing when the
  // address decodes to no device: the caller turns that into a bus fault.
  std::optional<std::uint32_t> read(std::uint32_t address, unsigned size);
  bool write(std::uint32_t address, std::uint32_t value, unsigned size);

  struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    MmioDevice* device;  // null for an unmodelled range
    const ClockGate* gate;
    std::string what;
  };
  const std::vector<Mapping>& mappings() const { return mappings_; }

 private:
  const Mapping* find(std::uint32_t address) const;
  Diagnostics& diagnostics_;
  std::vector<Mapping> mappings_;
};

}  // namespace vboard
