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
  // Flash and RAM; nullopt elsewhere.
  virtual std::optional<std::uint32_t> load32(std::uint32_t address) const = 0;
  // RAM only; false elsewhere.
  virtual bool store32(std::uint32_t address, std::uint32_t value) = 0;

 protected:
  ~CoreAccess() = default;
};

}  // namespace vboard
