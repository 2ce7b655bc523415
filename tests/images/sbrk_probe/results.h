// sbrk_probe's record in RAM (`probe_results`), shared by the image and the
// host test.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace sbrk_probe {

struct Results {
    std::uint32_t end_symbol;     // address of the link symbol `end`
    std::uint32_t first_break;    // _sbrk(0) on the first call; equals end_symbol
    std::uint32_t refused;        // _sbrk(20 KB), beyond the stack pointer: 0xFFFFFFFF
    std::uint32_t refused_errno;  // errno after the refusal: 12 (ENOMEM)
    std::uint32_t after_refusal;  // _sbrk(0) afterwards: still first_break
    std::uint32_t granted;        // _sbrk(64): first_break
    std::uint32_t after_grant;    // _sbrk(0) afterwards: first_break + 64
    std::uint32_t done;           // probe::kDone once all of the above are recorded
};

}  // namespace sbrk_probe
