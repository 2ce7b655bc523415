// Levels on a board pin, and who wants to hear of their changes.
#pragma once

#include <cstdint>
#include <string>

#include "time/sim_time.h"

namespace vboard {

enum class PinLevel : std::uint8_t { Low, High, Floating };

inline char pin_level_char(PinLevel level) {
  return level == PinLevel::Low ? '0' : level == PinLevel::High ? '1' : 'z';
}

// Port 0 = A, 1 = B, ...; pin 0..15. "PB8".
struct PinId {
  std::uint8_t port;
  std::uint8_t pin;
  bool operator==(const PinId&) const = default;
  std::string name() const {
    char text[4];
    return std::string(text, name_to(text));
  }
  // The name written at `out` (room for 4 characters); returns its end.
  char* name_to(char* out) const {
    *out++ = 'P';
    *out++ = static_cast<char>('A' + port);
    if (pin >= 10) *out++ = static_cast<char>('0' + pin / 10);
    *out++ = static_cast<char>('0' + pin % 10);
    return out;
  }
};

class PinObserver {
 public:
  virtual ~PinObserver() = default;
  virtual void on_pin_change(PinId pin, PinLevel level, SimTime when) = 0;
};

}  // namespace vboard
