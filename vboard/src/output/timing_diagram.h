// A pin trace (output/pin_trace.h) read back, and drawn as a timing diagram
// in SVG: one row per pin, a time axis, each level as a line (high, low, and
// dashed in the middle for not driven), and changes closer together than the
// drawing can separate as one filled band.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/pin_level.h"
#include "time/sim_time.h"

namespace vboard {

// A trace that cannot be read; what() is one line, e.g.
// `trace.txt:3: bad level "2" (0, 1 or z)`.
class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PinWave {
  std::string pin;  // "PB8"
  std::vector<std::pair<SimTime, PinLevel>> changes;  // in time order
};

struct PinTraceFile {
  std::vector<PinWave> pins;  // in the order of their first line
  SimTime last = 0;           // the time of the last line
  const PinWave* find(const std::string& pin) const;
};

// `name` names the input in messages. Throws TraceError.
PinTraceFile read_pin_trace(std::istream& in, const std::string& name);

struct DiagramOptions {
  SimTime from = 0;
  SimTime to = 0;                 // after `from`; each level is drawn on to here
  std::vector<std::string> pins;  // rows, top to bottom; each must be in the trace
  int width = 960;                // pixels, the labels included
};

// Throws TraceError for a pin not in the trace.
void write_timing_svg(std::ostream& out, const PinTraceFile& trace, const DiagramOptions& options);

// "250 ms", "1.5 s", "20 us" for an axis label: `t` in the unit that suits `step`.
std::string axis_label(SimTime t, SimDuration step);

}  // namespace vboard
