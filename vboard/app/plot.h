// `vboard plot TRACE [--from T] [--to T] [--pins LIST] --svg FILE`: a pin
// trace (from run's --trace) drawn as a timing diagram in SVG.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "time/sim_time.h"

namespace vboard {

struct PlotOptions {
  std::string trace;                 // "-" is standard input
  std::optional<SimTime> from, to;   // default: the trace's start and end
  std::vector<std::string> pins;     // default: every pin that changes
  std::string svg;                   // "-" is standard output
};

// `args` starts after "plot". Throws cli::UsageError.
PlotOptions parse_plot(std::span<const std::string> args);

// Returns the exit status; throws cli::UsageError, TraceError.
int run_plot(const PlotOptions& options);

}  // namespace vboard
