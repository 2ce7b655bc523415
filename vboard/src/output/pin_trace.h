// Text trace of the board pins: one line per change, "<seconds> <pin> <level>",
// e.g. "2.000012345 PB8 1". The board reports each pin's reset level first, at
// time 0, so the trace starts with the state of every pin.
#pragma once

#include <ostream>

#include "common/pin_level.h"

namespace vboard {

class PinTrace : public PinObserver {
 public:
  // `flush_each_line` pushes every line out at once, for watching a live run.
  explicit PinTrace(std::ostream& out, bool flush_each_line = false)
      : out_(out), flush_each_line_(flush_each_line) {}

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

 private:
  std::ostream& out_;
  bool flush_each_line_;
};

}  // namespace vboard
