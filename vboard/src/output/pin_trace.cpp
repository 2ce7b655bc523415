#include "output/pin_trace.h"

namespace vboard {

// Formatted by hand into one write: a PWM pin makes thousands of lines a
// simulated second.
void PinTrace::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  char line[kSecondsTextMax + 12];
  char* p = format_seconds_to(line, when);
  *p++ = ' ';
  *p++ = 'P';
  *p++ = static_cast<char>('A' + pin.port);
  if (pin.pin >= 10) *p++ = static_cast<char>('0' + pin.pin / 10);
  *p++ = static_cast<char>('0' + pin.pin % 10);
  *p++ = ' ';
  *p++ = pin_level_char(level);
  *p++ = '\n';
  out_.write(line, p - line);
  if (flush_each_line_) out_.flush();
}

}  // namespace vboard
