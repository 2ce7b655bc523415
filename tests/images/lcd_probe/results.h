// lcd_probe's record in RAM (`probe_results`), shared by the image and the
// host test.
#pragma once

#include <cstdint>

#include "../probe_results.h"

namespace lcd_probe {

struct Results {
    std::uint32_t busy_polls;       // LCD_BUSY_POLLS
    std::uint32_t busy_polls_long;  // LCD_BUSY_POLLS_LONG
    std::uint32_t done;             // probe::kDone once every call has returned
};

}  // namespace lcd_probe
