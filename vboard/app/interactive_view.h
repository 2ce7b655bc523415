// `vboard run IMAGE --interactive`: the board in a full-screen terminal view,
// paced to real time. The LEDs as lit, dark or their brightness, the display's
// two rows in a frame, the keys, virtual time and speed; keys 1-4 press
// PA0-PA3, r pulls the reset line, p pauses, q quits.
#pragma once

#include "cli_options.h"

namespace vboard {

// The least terminal the view fits in.
inline constexpr int kViewColumns = 66;
inline constexpr int kViewLines = 18;

// Runs until q (or --for, or a signal); returns the exit status. Throws
// cli::UsageError when there is no terminal or it is too small, ImageError
// for a bad image.
int run_interactive(const cli::RunOptions& options);

}  // namespace vboard
