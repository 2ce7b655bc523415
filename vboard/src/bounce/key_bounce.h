// Contacts that bounce: a mechanical key does not close or open cleanly but
// chatters for a few milliseconds, several short transitions that get
// shorter towards the end. Each press and each release of a key becomes such
// a burst, from a pattern that a seed makes reproducible.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "common/pin_level.h"
#include "time/sim_time.h"

namespace vboard {

struct BounceSettings {
  SimDuration duration = 0;  // each burst lasts this long; 0: clean contacts
  std::uint64_t seed = 1;
};

// The instants, as offsets from the first touch, at which the contact
// changes: the first (0) goes to the new state, then it alternates, and the
// last (exactly `duration`) goes to the new state for good. An odd number of
// entries, 7 to 13 with a bounce; just {0} when `duration` is too short to
// bounce in. The spans between them shrink from each to the next.
using BouncePattern = std::vector<SimDuration>;

// The pattern of burst number `index` of `key` (a key's presses and releases
// counted together from 0): the same for the same seed, key and index, so
// the bursts of one key do not depend on what the other keys do.
BouncePattern bounce_pattern(const BounceSettings& settings, PinId key, std::uint64_t index);

// Turns holds into the holds of a bouncing key: each press of a key (holds
// that overlap or touch being one press) into its press burst, the closed
// contact and its release burst. A press shorter than its burst ends with
// the release, whose burst follows.
std::vector<KeyHold> bounced_holds(const std::vector<KeyHold>& holds, const BounceSettings& settings);

// Hands out the bursts of each key in turn, for presses made as a run goes
// (the interactive view, scenarios).
class KeyBouncer {
 public:
  explicit KeyBouncer(BounceSettings settings) : settings_(settings) {}
  bool bounces() const { return settings_.duration != 0; }
  // The next burst of `key`.
  BouncePattern next(PinId key);

 private:
  BounceSettings settings_;
  std::vector<std::pair<PinId, std::uint64_t>> counts_;
};

}  // namespace vboard
