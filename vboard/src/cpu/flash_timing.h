// What the core's instruction fetch needs of the flash interface: the wait
// states FLASH_ACR.LATENCY selects and whether the prefetch buffer is on.
// Kept as plain values the flash interface updates whenever FLASH_ACR
// changes, since the core reads them at every instruction.
#pragma once

namespace vboard {

class FlashTiming {
 public:
  unsigned wait_states() const { return wait_states_; }
  bool prefetch_buffer() const { return prefetch_buffer_; }

 protected:
  FlashTiming(unsigned wait_states, bool prefetch_buffer)
      : wait_states_(wait_states), prefetch_buffer_(prefetch_buffer) {}
  ~FlashTiming() = default;
  void set_fetch_timing(unsigned wait_states, bool prefetch_buffer) {
    wait_states_ = wait_states;
    prefetch_buffer_ = prefetch_buffer;
  }

 private:
  unsigned wait_states_;
  bool prefetch_buffer_;
};

}  // namespace vboard
