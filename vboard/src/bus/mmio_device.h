// A memory-mapped register block. The bus hands it accesses with the offset
// from the block's base; the device decodes them (register decode lives in the
// device's *_registers.cpp, behaviour in its model).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vboard {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::string_view name() const = 0;
  // `size` is 1, 2 or 4 bytes; `offset` is relative to the mapped base.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
  // A debugger's read: the value read() gives, without its side effects
  // (flags cleared by reading) and without reports. A device whose reads
  // change nothing keeps this default.
  virtual std::uint32_t peek(std::uint32_t offset, unsigned size) { return read(offset, size); }
  // True for registers whose value changes with time alone, between events
  // (a running counter). A loop that reads one is not idle and is never
  // fast-forwarded.
  virtual bool read_depends_on_time(std::uint32_t offset) const { (void)offset; return false; }
  // Told by the bus where it maps the device, for messages that name an
  // address; the address itself lives in whatever maps the device.
  virtual void mapped_at(std::uint32_t base) { (void)base; }
};

// Answers whether a peripheral's bus clock is on (RCC enable bits). A device
// whose gate is closed ignores writes and reads 0; the bus reports the access.
class ClockGate {
 public:
  virtual ~ClockGate() = default;
  virtual bool clock_enabled() const = 0;
};

}  // namespace vboard
