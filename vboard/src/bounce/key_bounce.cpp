#include "bounce/key_bounce.h"

#include <algorithm>
#include <cmath>

#include "parts/keys.h"

namespace vboard {
namespace {

// splitmix64: a small generator whose output is fixed by its definition, so
// a seed gives the same pattern with every compiler and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

constexpr unsigned kFewestGaps = 3;  // times the contact springs back, at least
constexpr unsigned kMostGaps = 6;
// Each span is about this fraction of the one before it; the jitter keeps
// the next one shorter still (0.7 * 1.15 / 0.85 < 1).
constexpr double kShrink = 0.7;
constexpr double kJitter = 0.15;

}  // namespace

BouncePattern bounce_pattern(const BounceSettings& settings, PinId key, std::uint64_t index) {
  const SimDuration duration = settings.duration;
  Random random(settings.seed ^ (static_cast<std::uint64_t>(key.port) << 56) ^
                (static_cast<std::uint64_t>(key.pin) << 48) ^ (index * 0xd1b54a32d192ed03ULL));
  random.next();
  const unsigned gaps = kFewestGaps + static_cast<unsigned>(random.next() % (kMostGaps - kFewestGaps + 1));
  std::vector<double> spans(2 * gaps);
  double weight = 1.0;
  double total = 0.0;
  for (double& span : spans) {
    span = weight * (1.0 - kJitter + 2.0 * kJitter * random.unit());
    total += span;
    weight *= kShrink;
  }
  BouncePattern pattern{0};
  double sum = 0.0;
  for (double span : spans) {
    sum += span;
    const auto at = static_cast<SimDuration>(std::llround(static_cast<long double>(duration) * (sum / total)));
    // Too short a burst for every span to last a quantum: no bounce at all.
    if (at <= pattern.back()) return {0};
    pattern.push_back(at);
  }
  pattern.back() = duration;
  return pattern;
}

BouncePattern KeyBouncer::next(PinId key) {
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == key; });
  if (it == counts_.end()) it = counts_.insert(counts_.end(), {key, 0});
  return bounce_pattern(settings_, key, it->second++);
}

std::vector<KeyHold> bounced_holds(const std::vector<KeyHold>& holds, const BounceSettings& settings) {
  if (settings.duration == 0) return holds;
  std::vector<KeyHold> out;
  KeyBouncer bouncer(settings);
  // key_presses orders by key, then time: each key's bursts are counted in order.
  for (const KeyPress& press : key_presses(holds)) {
    const BouncePattern on = bouncer.next(press.pin);
    const BouncePattern off = bouncer.next(press.pin);
    // Closed from each even entry of the press burst to the next entry, the
    // last one until the release; cut at the release.
    for (std::size_t i = 0; i < on.size(); i += 2) {
      const SimTime from = press.start + on[i];
      const SimTime to = i + 1 < on.size() ? std::min(press.start + on[i + 1], press.end) : press.end;
      if (from < to) out.push_back({press.pin, from, to - from});
    }
    // The release burst: closed again from each odd entry to the next.
    for (std::size_t i = 1; i + 1 < off.size(); i += 2)
      out.push_back({press.pin, press.end + off[i], off[i + 1] - off[i]});
  }
  return out;
}

}  // namespace vboard
