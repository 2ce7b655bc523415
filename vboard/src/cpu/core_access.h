// What the exception model needs of a core: its registers and memory.
#pragma once

#include <cstdint>
#include <optional>

#include "cpu/registers.h"

namespace vboard {

class CoreAccess {
 public:
  // reg(Reg::Xpsr) may hold the flags alone.
  virtual std::uint32_t reg(Reg r) const = 0;
  virtual void set_reg(Reg r, std::uint32_t value) = 0;
  // Several at once, in order (a core may do that cheaper than one by one).
  virtual void read_regs(const Reg* regs, std::uint32_t* values, int count) const {
    for (int i = 0; i < count; ++i) values[i] = reg(regs[i]);
  }
  virtual void write_regs(const Reg* regs, const std::uint32_t* values, int count) {
    for (int i = 0; i < count; ++i) set_reg(regs[i], values[i]);
  }
  // PRIMASK, FAULTMASK and BASEPRI, as reg() gives them.
  virtual void read_masks(std::uint32_t& primask, std::uint32_t& faultmask, std::uint32_t& basepri) const {
    primask = reg(Reg::Primask);
    faultmask = reg(Reg::Faultmask);
    basepri = reg(Reg::Basepri);
  }
  // Flash and RAM; nullopt elsewhere.
  virtual std::optional<std::uint32_t> load32(std::uint32_t address) const = 0;
  // RAM only; false elsewhere.
  virtual bool store32(std::uint32_t address, std::uint32_t value) = 0;
  // `count` words from `address` on, all or none (false then).
  virtual bool load_words(std::uint32_t address, std::uint32_t* words, int count) const {
    for (int i = 0; i < count; ++i) {
      const auto w = load32(address + 4 * static_cast<std::uint32_t>(i));
      if (!w) return false;
      words[i] = *w;
    }
    return true;
  }
  virtual bool store_words(std::uint32_t address, const std::uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) {
      if (!store32(address + 4 * static_cast<std::uint32_t>(i), words[i])) return false;
    }
    return true;
  }

 protected:
  ~CoreAccess() = default;
};

}  // namespace vboard
