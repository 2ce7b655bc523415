// Hexadecimal numbers in the board's messages: "0x40012C00", or "0x1C" for a
// register offset with digits = 2 (at least that many digits, upper case).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vboard {

inline std::string hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace vboard
