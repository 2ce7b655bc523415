// What the core's instruction fetch needs of the flash interface: the wait
// states FLASH_ACR.LATENCY selects and whether the prefetch buffer is on.
#pragma once

namespace vboard {

class FlashTiming {
 public:
  virtual unsigned wait_states() const = 0;
  virtual bool prefetch_buffer() const = 0;

 protected:
  ~FlashTiming() = default;
};

}  // namespace vboard
