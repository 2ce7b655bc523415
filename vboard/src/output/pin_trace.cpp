#include "output/pin_trace.h"

namespace vboard {

void PinTrace::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  out_ << format_seconds(when) << ' ' << pin.name() << ' ' << pin_level_char(level) << '\n';
  if (flush_each_line_) out_.flush();
}

}  // namespace vboard
