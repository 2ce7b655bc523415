// handler_return_probe's record in RAM (`probe_results`), shared by the image
// and the host test: one record per exception in the order NMI, SVC, PendSV,
// DebugMonitor.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace handler_return_probe {

struct ExceptionRecord {
    std::uint32_t mismatch;       // bit n set if rn differed after the return, bit 13 if sp; 0: all intact
    std::uint32_t still_pending;  // 1 if the exception was still pending afterwards (not taken)
    std::uint32_t resumed;        // 1 once execution came back from the probe
};

struct Results {
    ExceptionRecord records[4];
    std::uint32_t done;  // probe::kDone after all four
};

}  // namespace handler_return_probe
