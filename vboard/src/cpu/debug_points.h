// Breakpoints and watchpoints a debugger sets on the core. A breakpoint
// halts before the instruction at its address runs; a watchpoint halts after
// the instruction whose access touched its range (RAM or registers, as the
// program addresses them: an access through a bit-band alias is seen at the
// alias address).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace vboard {

enum class WatchAccess : std::uint8_t { Read = 1, Write = 2, Any = 3 };

struct Watchpoint {
  std::uint32_t address;
  std::uint32_t length;
  WatchAccess access;
  bool operator==(const Watchpoint&) const = default;
};

// Watchpoints in order of address (then length, access).
struct WatchpointOrder {
  bool operator()(const Watchpoint& a, const Watchpoint& b) const {
    return std::tuple(a.address, a.length, a.access) < std::tuple(b.address, b.length, b.access);
  }
};

// Set and removed in logarithmic time each, however many there are; a hit
// is found among the watchpoints that start at most the longest one's
// length before the access.
class DebugPoints {
 public:
  void add_breakpoint(std::uint32_t address) { breakpoints_.insert(address & ~1u); }
  bool remove_breakpoint(std::uint32_t address) { return breakpoints_.erase(address & ~1u) != 0; }
  bool any_breakpoint() const { return !breakpoints_.empty(); }
  bool breakpoint_at(std::uint32_t pc) const { return breakpoints_.count(pc & ~1u) != 0; }

  void add_watchpoint(Watchpoint w) {
    if (!watchpoints_.insert(w).second) return;
    ++lengths_[w.length];
    if (static_cast<unsigned>(w.access) & 1u) ++reads_;
    if (static_cast<unsigned>(w.access) & 2u) ++writes_;
  }
  bool remove_watchpoint(Watchpoint w) {
    if (watchpoints_.erase(w) == 0) return false;
    if (const auto it = lengths_.find(w.length); --it->second == 0) lengths_.erase(it);
    if (static_cast<unsigned>(w.access) & 1u) --reads_;
    if (static_cast<unsigned>(w.access) & 2u) --writes_;
    return true;
  }
  bool any_watchpoint() const { return !watchpoints_.empty(); }
  bool watches_reads() const { return reads_ != 0; }
  bool watches_writes() const { return writes_ != 0; }
  // The watchpoint an access of `size` bytes at `address` hits, if any.
  std::optional<Watchpoint> hit(std::uint32_t address, unsigned size, WatchAccess access) const {
    if (watchpoints_.empty()) return std::nullopt;
    // Only a watchpoint starting after address - longest can reach the access.
    const std::uint64_t longest = lengths_.rbegin()->first;
    const std::uint64_t from = address >= longest ? address - longest + 1 : 0;
    const std::uint64_t end = std::uint64_t{address} + size;
    for (auto it = watchpoints_.lower_bound(Watchpoint{static_cast<std::uint32_t>(from), 0, WatchAccess::Read});
         it != watchpoints_.end() && it->address < end; ++it) {
      const Watchpoint& w = *it;
      const bool kind = (static_cast<unsigned>(w.access) & static_cast<unsigned>(access)) != 0;
      if (kind && address < std::uint64_t{w.address} + w.length) return w;
    }
    return std::nullopt;
  }

 private:
  std::set<std::uint32_t> breakpoints_;
  std::set<Watchpoint, WatchpointOrder> watchpoints_;
  std::map<std::uint32_t, unsigned> lengths_;  // how many watchpoints have each length
  unsigned reads_ = 0, writes_ = 0;            // watchpoints that see reads, writes
};

}  // namespace vboard
