// NVIC register decode, offsets from 0xE000E100.
#include "core/nvic.h"

namespace vboard {

namespace {
constexpr std::uint32_t kIser = 0x000;
constexpr std::uint32_t kIcer = 0x080;
constexpr std::uint32_t kIspr = 0x100;
constexpr std::uint32_t kIcpr = 0x180;
constexpr std::uint32_t kIabr = 0x200;
constexpr std::uint32_t kIpr = 0x300;
// 32 bytes per bank, so masking a word offset with ~31 gives the bank's start.
constexpr std::uint32_t kBankWords = 8;  // each bit bank spans 8 words
}  // namespace

// Priorities are one byte per interrupt, while the other banks are one bit per interrupt and are
// assembled as a whole word before the requested bytes are cut out.
std::uint32_t Nvic::read(std::uint32_t offset, unsigned size) {
  if (offset >= kIpr && offset < kIpr + kIrqCount) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      const std::uint32_t irq = offset - kIpr + i;
      // An access that runs past the last interrupt reads 0 in the extra bytes.
      if (irq < kIrqCount) value |= static_cast<std::uint32_t>(state_[exc::FirstIrq + irq].priority) << (8 * i);
    }
    return value;
  }
  const std::uint32_t word_offset = offset & ~3u;
  const std::uint32_t bank = word_offset & ~(kBankWords * 4 - 1);
  // Offset 0x104 lies in bank 0x100, one word in, so its bit 0 is interrupt 32.
  const int first = static_cast<int>((word_offset - bank) / 4 * 32);
  std::uint32_t word = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const int irq = first + bit;
    if (irq >= kIrqCount) break;
    const State& s = state_[exc::FirstIrq + irq];
    bool set = false;
    switch (bank) {
      // The set and clear registers of a pair read back the same state.
      case kIser:
      case kIcer: set = s.enabled; break;
      case kIspr:
      case kIcpr: set = s.pending; break;
      case kIabr: set = s.active; break;
      default: break;
    }
    if (set) word |= 1u << bit;
  }
  const unsigned shift = 8 * (offset & 3);
  return size == 4 ? word : (word >> shift) & ((1u << (8 * size)) - 1);
}

void Nvic::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (offset >= kIpr && offset < kIpr + kIrqCount) {
    for (unsigned i = 0; i < size; ++i) {
      const std::uint32_t irq = offset - kIpr + i;
      if (irq < kIrqCount) set_priority(exc::FirstIrq + static_cast<int>(irq), static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return;
  }
  // Narrow writes to the set/clear banks touch only their own byte lanes;
  // zero bits of these registers have no effect anyway.
  const std::uint32_t word_offset = offset & ~3u;
  // A byte 0x01 written at offset 0x105 becomes 0x100 in word 0x104, which selects interrupt 40.
  const std::uint32_t word = size == 4 ? value : value << (8 * (offset & 3));
  const std::uint32_t bank = word_offset & ~(kBankWords * 4 - 1);
  const int first = static_cast<int>((word_offset - bank) / 4 * 32);
  for (int bit = 0; bit < 32; ++bit) {
    const int irq = first + bit;
    if (irq >= kIrqCount || !(word & (1u << bit))) continue;
    // set_enabled() takes an interrupt number, but set_pending() takes an exception number, hence
    // the added FirstIrq.
    switch (bank) {
      case kIser: set_enabled(irq, true); break;
      case kIcer: set_enabled(irq, false); break;
      case kIspr: set_pending(exc::FirstIrq + irq, true); break;
      case kIcpr: set_pending(exc::FirstIrq + irq, false); break;
      default: break;  // IABR is read-only
    }
  }
}

}  // namespace vboard
