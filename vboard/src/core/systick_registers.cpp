// SysTick register decode, offsets from 0xE000E010.
#include "core/systick.h"

namespace vboard {

namespace {
constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kLoad = 0x4;
constexpr std::uint32_t kVal = 0x8;
constexpr std::uint32_t kCalibOff = 0xC;
constexpr std::uint32_t kCounterMask = 0x00FFFFFF;
}  // namespace

std::uint32_t SysTick::read(std::uint32_t offset, unsigned size) {
  std::uint32_t word = 0;
  switch (offset & ~3u) {
    case kCtrl:
      word = ctrl_ | (countflag_ ? kCountflag : 0);
      countflag_ = false;  // cleared by reading
      break;
    case kLoad: word = load_; break;
    case kVal: word = current_value(); break;
    case kCalibOff: word = kCalib; break;
    default: break;
  }
  if (size == 4) return word;
  return (word >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
}

void SysTick::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (size != 4) value <<= 8 * (offset & 3);
  switch (offset & ~3u) {
    case kCtrl: {
      reanchor();  // freeze the count under the old settings
      ctrl_ = value & (kEnable | kTickint | kClksource);
      anchor_period_ = (ctrl_ & kEnable) ? tick_period() : 0;
      reschedule();
      return;
    }
    case kLoad:
      reanchor();
      load_ = value & kCounterMask;
      reschedule();
      return;
    case kVal:
      // Any write clears the counter and COUNTFLAG; LOAD is taken on the
      // next tick.
      reanchor();
      anchor_time_ = scheduler_.now();
      anchor_value_ = 0;
      countflag_ = false;
      reschedule();
      return;
    default: return;
  }
}

bool SysTick::read_depends_on_time(std::uint32_t offset) const { return (offset & ~3u) == kVal; }

}  // namespace vboard
