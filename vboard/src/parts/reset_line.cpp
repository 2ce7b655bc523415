/*
 * Arms one scheduler event per given instant, each pulling the chip's reset pin.
 */
#include "parts/reset_line.h"

#include "board/chip.h"

namespace vboard {

void ResetLine::start() {
  for (SimTime at : pulls_) {
    const auto pull = chip_.scheduler.create([this](SimTime) { chip_.pull_reset_pin(); });
    chip_.scheduler.arm(pull, at);
  }
}

}  // namespace vboard
