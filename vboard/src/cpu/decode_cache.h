// Decoded instructions by address. Each entry keeps the halfwords it was
// decoded from and is decoded again when the code there has changed, so
// nothing needs telling when flash is loaded or code in RAM is rewritten.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/thumb_decode.h"
#include "cpu/unicorn_core.h"

namespace vboard {

class DecodeCache {
 public:
  // The instruction at `pc` whose first halfwords are `raw` (low half first).
  const thumb::Instruction& at(std::uint32_t pc, std::uint32_t raw) {
    Entry* e = slot(pc);
    if (e == nullptr) {
      other_ = thumb::decode(static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16));
      return other_;
    }
    if (!e->valid || e->raw != raw) {
      e->raw = raw;
      e->valid = true;
      e->instruction = thumb::decode(static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16));
    }
    return e->instruction;
  }

 private:
  struct Entry {
    std::uint32_t raw = 0;
    bool valid = false;
    thumb::Instruction instruction;
  };
  static constexpr std::uint32_t kFlashSlots = memory_map::kFlashSize / 2;

  // Flash and its boot alias share their entries.
  Entry* slot(std::uint32_t pc) {
    using namespace memory_map;
    if (pc - kFlashBase < kFlashSize) return &entries_[(pc - kFlashBase) / 2];
    if (pc < kFlashSize) return &entries_[pc / 2];
    if (pc - kRamBase < kRamSize) return &entries_[kFlashSlots + (pc - kRamBase) / 2];
    return nullptr;
  }

  std::vector<Entry> entries_ = std::vector<Entry>((memory_map::kFlashSize + memory_map::kRamSize) / 2);
  thumb::Instruction other_;
};

}  // namespace vboard
