#include "output/pin_trace.h"

namespace vboard {

// Formatted by hand into one write: a PWM pin makes thousands of lines a
// simulated second.
void PinTrace::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  char line[kSecondsTextMax + 12];
  char* p = format_seconds_to(line, when);
  *p++ = ' ';
  p = pin.name_to(p);
  *p++ = ' ';
  *p++ = pin_level_char(level);
  *p++ = '\n';
  out_.write(line, p - line);
  if (flush_each_line_) out_.flush();
}

}  // namespace vboard
