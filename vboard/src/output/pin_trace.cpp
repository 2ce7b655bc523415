#include "output/pin_trace.h"

#include "output/stream_put.h"

namespace vboard {

// Formatted by hand into one write straight to the stream's buffer (no
// sentry for each line): a PWM pin makes thousands of lines a simulated
// second. A short write marks the stream bad, as its write() would.
void PinTrace::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  if (!out_.good()) return;
  char line[kSecondsTextMax + 12];
  char* p = format_seconds_to(line, when);
  *p++ = ' ';
  p = pin.name_to(p);
  *p++ = ' ';
  *p++ = pin_level_char(level);
  *p++ = '\n';
  put_to_buffer(out_, line, p - line);
  if (flush_each_line_) out_.flush();
}

}  // namespace vboard
