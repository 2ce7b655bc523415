/*
 * Decodes an address to what answers it: a bit-band alias, the attached memory, or a mapped range.
 * The inline accessors in the header try the last decoded device first and come here when that
 * misses; anything that ends in the mapping table goes through find, which scans only when the
 * remembered device does not cover the address. An access then has one of three outcomes: a
 * clocked device handles it, a range without a model or with its clock off reports it, or nothing
 * matches and the caller learns that. last_device_ points into mappings_, so whatever changes that
 * vector has to clear it.
 */
#include "bus/bus.h"

#include <cstring>

#include "bus/bitband.h"
#include "common/diagnostics.h"
#include "common/hex.h"

namespace vboard {

Bus::Bus(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

void Bus::map(std::uint32_t base, std::uint32_t size, MmioDevice& device, const ClockGate* gate) {
  device.mapped_at(base);
  Mapping added{base, size, &device, gate, std::string(device.name())};
  for (Mapping& m : mappings_) {
    // Both sides are flagged, so neither is remembered as the last device and the scan keeps
    // deciding between them: the one mapped first wins. Unmodelled ranges are left out because a
    // device beats them in any order.
    if (m.device && overlap(m, added)) m.overlaps_device = added.overlaps_device = true;
  }
  mappings_.push_back(std::move(added));
  // The push_back may have moved the vector's elements, and the remembered device may just have
  // gained an overlap; either would make the old pointer wrong.
  last_device_ = nullptr;
}

void Bus::mark_unmodelled(std::uint32_t base, std::uint32_t size, std::string what) {
  mappings_.push_back(Mapping{base, size, nullptr, nullptr, std::move(what)});
  last_device_ = nullptr;
}

// Keeps only the pointer, so the buffer must outlive its use by the bus; a second call replaces
// the first range.
void Bus::attach_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* bytes) {
  memory_base_ = base;
  memory_size_ = size;
  memory_ = bytes;
}

// A device wins over an unmodelled range that covers it (the core's register
// blocks sit inside the unmodelled rest of the private peripheral bus).
const Bus::Mapping* Bus::find_by_scan(std::uint32_t address) const {
  const Mapping* unmodelled = nullptr;
  for (const Mapping& m : mappings_) {
    if (!contains(m, address)) continue;
    if (m.device) {
      // The scan is const yet updates the mutable last_device_, so even a peek can change which
      // device is tried first next time.
      if (!m.overlaps_device) last_device_ = &m;
      return &m;
    }
    // The first unmodelled match is only a fallback: the scan goes on, since a later row may be a
    // device at this address.
    if (!unmodelled) unmodelled = &m;
  }
  return unmodelled;
}

std::uint8_t* Bus::memory_at(std::uint32_t address) const {
  if (memory_ && address >= memory_base_ && address - memory_base_ < memory_size_) {
    return memory_ + (address - memory_base_);
  }
  return nullptr;
}

// An alias access ignores `size`: it yields the single bit as 0 or 1.
std::optional<std::uint32_t> Bus::read(std::uint32_t address, unsigned size) {
  if (bitband_target(address)) return read_bitband(address);
  if (std::uint8_t* p = memory_at(address)) {
    std::uint32_t value = 0;
    // Assembles little-endian and stops at the end of memory: a word read two bytes before the end
    // returns those two in its low half and zeros above.
    for (unsigned i = 0; i < size && address + i - memory_base_ < memory_size_; ++i) value |= std::uint32_t{p[i]} << (8 * i);
    return value;
  }
  return read_mapped(find(address), address, size);
}

std::optional<std::uint32_t> Bus::read_decoding(std::uint32_t address, unsigned size, bool& depends_on_time) {
  if (!peripheral(address) && (bitband_target(address) || memory_at(address))) {
    // Asked before the read, which may itself change the device's state when the address is a
    // peripheral alias.
    depends_on_time = read_depends_on_time(address);
    return read(address, size);
  }
  // A clocked device: its clock asked once for both questions.
  const Mapping* m = find(address);
  if (clocked_device(m)) return read_device(*m, address, size, depends_on_time);
  // What remains is unmapped, unmodelled or unclocked, and gives nothing or a constant 0, so time
  // alone cannot change it.
  depends_on_time = false;
  return read_mapped(m, address, size);
}

bool Bus::write_decoding(std::uint32_t address, std::uint32_t value, unsigned size) {
  // Register addresses skip the alias and memory checks, as neither is looked for in this region.
  if (peripheral(address)) return write_mapped(address, value, size);
  if (bitband_target(address)) return write_bitband(address, value);
  if (std::uint8_t* p = memory_at(address)) {
    for (unsigned i = 0; i < size && address + i - memory_base_ < memory_size_; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
  }
  return write_mapped(address, value, size);
}

void Bus::report_unmodelled(const Mapping& m, std::uint32_t address, bool write) const {
  diagnostics_.report(Diagnostics::Kind::Unmodelled, (write ? "write of " : "read of ") + m.what + " at " +
                                                         hex(address, 8) + (write ? ": not modelled, ignored" : ": not modelled, reads 0"));
}

void Bus::report_clock_off(const Mapping& m, std::uint32_t offset, bool write) const {
  diagnostics_.report(Diagnostics::Kind::ClockOff, (write ? "write of " : "read of ") + m.what + " offset " +
                                                       hex(offset, 2) + (write ? " while its clock is off: ignored"
                                                                               : " while its clock is off: reads 0"));
}

// Only an address without any mapping returns nothing. Unmodelled and unclocked blocks read 0
// after a report, so the program runs on instead of faulting.
std::optional<std::uint32_t> Bus::read_mapped(const Mapping* m, std::uint32_t address, unsigned size) {
  if (clocked_device(m)) [[likely]]
    return m->device->read(address - m->base, size);
  if (!m) return std::nullopt;
  if (!m->device)
    report_unmodelled(*m, address, false);
  else
    report_clock_off(*m, address - m->base, false);
  return 0;
}

// True means that the address decoded, not that the write took effect: reported writes are dropped
// but still return true.
bool Bus::write_mapped(std::uint32_t address, std::uint32_t value, unsigned size) {
  const Mapping* m = find(address);
  if (clocked_device(m)) [[likely]]
    write_device(*m, address, value, size);
  else if (!m)
    return false;
  else if (!m->device)
    report_unmodelled(*m, address, true);
  else
    report_clock_off(*m, address - m->base, true);
  return true;
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address, unsigned size) {
  if (const auto target = bitband_target(address)) {
    // Goes through peek rather than read_bitband, whose full read could trigger the register's
    // side effects.
    const auto word = peek(target->word, 4);
    if (!word) return std::nullopt;
    return (*word >> target->bit) & 1u;
  }
  if (std::uint8_t* p = memory_at(address)) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size && address + i - memory_base_ < memory_size_; ++i) value |= std::uint32_t{p[i]} << (8 * i);
    return value;
  }
  const Mapping* m = find(address);
  if (clocked_device(m)) return m->device->peek(address - m->base, size);
  if (!m || !m->device) return std::nullopt;
  return 0;
}

bool Bus::read_depends_on_time(std::uint32_t address) const {
  // Recurses once at most: the target word lies in the region below the alias, which is no alias
  // itself.
  if (const auto target = bitband_target(address)) return read_depends_on_time(target->word);
  if (memory_at(address)) return false;
  const Mapping* m = find(address);
  return clocked_device(m) && m->device->read_depends_on_time(address - m->base);
}

}  // namespace vboard
