// delay_probe's record in RAM (`probe_results`), shared by the image and the
// host test.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace delay_probe {

struct Step {
    std::uint32_t requested;    // the delay asked for (0, 1000, 1000)
    std::uint32_t tick_before;  // uwTick right before the call
    std::uint32_t tick_after;   // uwTick right after it
};

struct Results {
    Step steps[3];
    std::uint32_t done;  // probe::kDone once all three steps ran
};

}  // namespace delay_probe
