// What the results of every probe image share, read by the image and by the
// host test alike: the marker a probe writes last, once every other result
// of its record is in place.
#pragma once

#include <cstdint>

namespace probe {

inline constexpr std::uint32_t kDone = 0xD0D0D0D0u;

}  // namespace probe
