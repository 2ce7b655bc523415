// What the chip's wiring needs of every peripheral model: its registers on the
// bus, a reset, and its interrupt outputs by name. Which reset reaches a model
// (its RCC reset bit, a system reset, a backup-domain reset) and which NVIC
// input each output drives are written in the chip's wiring table, not here.
#pragma once

#include <string_view>

#include "bus/mmio_device.h"
#include "common/interrupt_output.h"

namespace vboard {

class PeripheralModel : public MmioDevice {
 public:
  // Every register back to its reset value, outputs released.
  virtual void reset() = 0;
  // For a block of the backup domain: what a system reset or the block's RCC
  // reset bit does to it, which spares the domain's state (the RTC's control
  // register, the bus interface). Nothing by default.
  virtual void reset_interface() {}
  // The interrupt output called `name`, or null when the model has none by that name.
  virtual InterruptOutput* interrupt_output(std::string_view name) {
    (void)name;
    return nullptr;
  }
};

}  // namespace vboard
