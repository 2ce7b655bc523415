// The system bus: routes CPU data accesses to RAM, flash, and register blocks,
// and provides the bit-band aliases of SRAM (0x22000000) and peripherals
// (0x42000000). Accesses that hit nothing are reported and fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bitband.h"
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

  // Plain memory (the SRAM) the bus reaches for its bit-band alias. The CPU
  // attaches its RAM; tests may attach a buffer of their own.
  void attach_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* bytes);

  // Register access from the CPU (or from bit-band). Returns nothing when the
  // address decodes to no device: the caller turns that into a bus fault.
  std::optional<std::uint32_t> read(std::uint32_t address, unsigned size);
  // The same with `depends_on_time` set as read_depends_on_time(address) says
  // just before the read: the core's loads, the address decoded once.
  // The register of a clocked device that the last access decoded to goes
  // to it inline.
  std::optional<std::uint32_t> read(std::uint32_t address, unsigned size, bool& depends_on_time) {
    if (const Mapping* m = last_clocked_peripheral(address)) [[likely]]
      return read_device(*m, address, size, depends_on_time);
    return read_decoding(address, size, depends_on_time);
  }
  bool write(std::uint32_t address, std::uint32_t value, unsigned size) {
    if (const Mapping* m = last_clocked_peripheral(address)) [[likely]] {
      write_device(*m, address, value, size);
      return true;
    }
    return write_decoding(address, value, size);
  }
  // Hears every write that reaches a clocked model, with the model's name and
  // the offset in its block. The board keeps no log of its own; a test that
  // wants to know when the program did something listens here.
  using WriteListener = std::function<void(std::string_view device, std::uint32_t offset, std::uint32_t value)>;
  void set_write_listener(WriteListener listener) { write_listener_ = std::move(listener); }
  // A debugger's read (MmioDevice::peek): no side effects, nothing
  // reported; a block whose clock is off reads 0. Nothing for an address
  // without a device or memory, or of an unmodelled block.
  std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size);
  // Whether a read of `address` may give a different value with time alone.
  bool read_depends_on_time(std::uint32_t address) const;

  struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    MmioDevice* device;  // null for an unmodelled range
    const ClockGate* gate;
    std::string what;
    bool overlaps_device = false;  // another device's range overlaps this one
  };
  const std::vector<Mapping>& mappings() const { return mappings_; }

 private:
  // The last device decoded, for an address in the peripheral region (where
  // nothing but a device is looked for) within its range, while its clock is
  // on; null otherwise.
  const Mapping* last_clocked_peripheral(std::uint32_t address) const {
    const Mapping* m = last_device_;
    if (!peripheral(address) || m == nullptr || !contains(*m, address)) return nullptr;
    return clock_on(*m) ? m : nullptr;  // last_device_ is a device
  }
  static bool contains(const Mapping& m, std::uint32_t address) { return address - m.base < m.size; }
  // The peripheral region itself, below its bit-band alias: neither alias nor
  // memory, the common register access.
  static bool peripheral(std::uint32_t address) { return address - kPeriphBase < kAliasSize; }
  // Whether `m` (nullptr: none) is a device whose clock is on, the one case
  // in which an access reaches a model.
  static bool clocked_device(const Mapping* m) { return m != nullptr && m->device != nullptr && clock_on(*m); }
  static bool clock_on(const Mapping& m) { return m.gate == nullptr || m.gate->clock_enabled(); }
  static bool overlap(const Mapping& a, const Mapping& b) {
    return a.size != 0 && b.size != 0 && (contains(a, b.base) || contains(b, a.base));
  }
  // An access to the clocked device of `m`.
  std::uint32_t read_device(const Mapping& m, std::uint32_t address, unsigned size, bool& depends_on_time) {
    const std::uint32_t offset = address - m.base;
    depends_on_time = m.device->read_depends_on_time(offset);
    return m.device->read(offset, size);
  }
  void write_device(const Mapping& m, std::uint32_t address, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = address - m.base;
    if (write_listener_) write_listener_(m.what, offset, value);
    m.device->write(offset, value, size);
  }
  std::optional<std::uint32_t> read_decoding(std::uint32_t address, unsigned size, bool& depends_on_time);
  bool write_decoding(std::uint32_t address, std::uint32_t value, unsigned size);
  const Mapping* find(std::uint32_t address) const {
    if (last_device_ && contains(*last_device_, address)) return last_device_;
    return find_by_scan(address);
  }
  const Mapping* find_by_scan(std::uint32_t address) const;
  // The reports of accesses a device does not see, kept out of the accesses' way.
  [[gnu::cold]] void report_unmodelled(const Mapping& m, std::uint32_t address, bool write) const;
  [[gnu::cold]] void report_clock_off(const Mapping& m, std::uint32_t offset, bool write) const;
  // `m` is find(address).
  std::optional<std::uint32_t> read_mapped(const Mapping* m, std::uint32_t address, unsigned size);
  bool write_mapped(std::uint32_t address, std::uint32_t value, unsigned size);
  // Bit-band alias access (bitband.cpp); nothing when the target hits nothing.
  std::optional<std::uint32_t> read_bitband(std::uint32_t address);
  bool write_bitband(std::uint32_t address, std::uint32_t value);
  std::uint8_t* memory_at(std::uint32_t address) const;

  Diagnostics& diagnostics_;
  std::vector<Mapping> mappings_;
  // The device of the last decoded access. Register accesses come in runs to
  // one block (a driver polling its port), so most decode without a scan.
  // Only a device no other device overlaps is kept: for it, the scan's
  // answer cannot depend on the order of the mappings.
  mutable const Mapping* last_device_ = nullptr;
  std::uint32_t memory_base_ = 0;
  std::uint32_t memory_size_ = 0;
  std::uint8_t* memory_ = nullptr;
  WriteListener write_listener_;
};

}  // namespace vboard
