// Breakpoints and watchpoints a debugger sets on the core. A breakpoint
// halts before the instruction at its address runs; a watchpoint halts after
// the instruction whose access touched its range (RAM or registers, as the
// program addresses them: an access through a bit-band alias is seen at the
// alias address).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vboard {

enum class WatchAccess : std::uint8_t { Read = 1, Write = 2, Any = 3 };

struct Watchpoint {
  std::uint32_t address;
  std::uint32_t length;
  WatchAccess access;
  bool operator==(const Watchpoint&) const = default;
};

class DebugPoints {
 public:
  void add_breakpoint(std::uint32_t address) {
    if (!breakpoint_at(address)) breakpoints_.push_back(address & ~1u);
  }
  bool remove_breakpoint(std::uint32_t address) { return erase(breakpoints_, address & ~1u); }
  bool any_breakpoint() const { return !breakpoints_.empty(); }
  bool breakpoint_at(std::uint32_t pc) const {
    return std::find(breakpoints_.begin(), breakpoints_.end(), pc & ~1u) != breakpoints_.end();
  }

  void add_watchpoint(Watchpoint w) {
    if (std::find(watchpoints_.begin(), watchpoints_.end(), w) == watchpoints_.end()) watchpoints_.push_back(w);
  }
  bool remove_watchpoint(Watchpoint w) { return erase(watchpoints_, w); }
  bool any_watchpoint() const { return !watchpoints_.empty(); }
  bool watches_reads() const {
    return std::any_of(watchpoints_.begin(), watchpoints_.end(),
                       [](const Watchpoint& w) { return static_cast<unsigned>(w.access) & 1u; });
  }
  bool watches_writes() const {
    return std::any_of(watchpoints_.begin(), watchpoints_.end(),
                       [](const Watchpoint& w) { return static_cast<unsigned>(w.access) & 2u; });
  }
  // The watchpoint an access of `size` bytes at `address` hits, if any.
  std::optional<Watchpoint> hit(std::uint32_t address, unsigned size, WatchAccess access) const {
    for (const Watchpoint& w : watchpoints_) {
      const bool kind = (static_cast<unsigned>(w.access) & static_cast<unsigned>(access)) != 0;
      const bool overlaps = address < w.address + w.length && w.address < address + size;
      if (kind && overlaps) return w;
    }
    return std::nullopt;
  }

 private:
  template <typename T>
  static bool erase(std::vector<T>& v, const T& x) {
    const auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
  }
  std::vector<std::uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
};

}  // namespace vboard
