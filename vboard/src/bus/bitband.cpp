#include "bus/bitband.h"

#include "bus/bus.h"

namespace vboard {

// The target word is read and written whole, through RAM or the register
// block, as the bus matrix does it.
std::optional<std::uint32_t> Bus::read_bitband(std::uint32_t address) {
  const auto target = bitband_target(address);
  if (!target) return std::nullopt;
  const auto word = read(target->word, 4);
  if (!word) return std::nullopt;
  return (*word >> target->bit) & 1u;
}

bool Bus::write_bitband(std::uint32_t address, std::uint32_t value) {
  const auto target = bitband_target(address);
  if (!target) return false;
  const auto word = read(target->word, 4);
  if (!word) return false;
  const std::uint32_t mask = 1u << target->bit;
  return write(target->word, (value & 1u) ? (*word | mask) : (*word & ~mask), 4);
}

}  // namespace vboard
