// SCB register decode onto the exception model: ICSR, AIRCR, the system
// handler priorities, SHCSR and DEMCR.MON_PEND show and change the Nvic's
// state. The other registers are plain rows of scb_registers.h.
#include "core_peripherals/scb.h"

namespace vboard {

using namespace scb;

namespace {

// SHCSR: (bit, exception) for active and pended flags, and the enables.
struct ShcsrBit {
  unsigned bit;
  int exception;
  bool pended;  // false: the active flag
};
constexpr ShcsrBit kShcsrBits[] = {
    {0, exc::MemManage, false}, {1, exc::BusFault, false},  {3, exc::UsageFault, false},
    {7, exc::SVCall, false},    {8, exc::DebugMonitor, false}, {10, exc::PendSV, false},
    {11, exc::SysTick, false},  {12, exc::UsageFault, true}, {13, exc::MemManage, true},
    {14, exc::BusFault, true},  {15, exc::SVCall, true},
};
constexpr std::pair<unsigned, int> kShcsrEnables[] = {
    {16, exc::MemManage}, {17, exc::BusFault}, {18, exc::UsageFault}};

// SHPR bytes map one to one onto the priorities of exceptions 4..15.
int shpr_exception(std::uint32_t offset, unsigned byte) { return 4 + static_cast<int>(offset - kShpr1 + byte); }

}  // namespace

// VECTPENDING: the highest pending enabled exception, unless BASEPRI or
// FAULTMASK keep it from being taken; PRIMASK and the active exceptions do
// not hide it.
std::uint32_t Scb::vectpending() const {
  const int e = nvic_.highest_pending();
  if (e == 0) return 0;
  PriorityMasks boost = masks_ ? masks_() : PriorityMasks{};
  boost.primask = false;
  if (nvic_.group_priority(nvic_.priority(e)) >= nvic_.masked_priority(boost)) return 0;
  return static_cast<std::uint32_t>(e);
}

std::uint32_t Scb::icsr() const {
  std::uint32_t v = static_cast<std::uint32_t>(nvic_.current()) & kVectactiveMask;
  if (nvic_.nesting_depth() <= 1) v |= kRettobase;
  v |= (vectpending() << kVectpendingShift) & kVectpendingMask;
  for (int e = exc::FirstIrq; e < kExceptionCount; ++e) {
    if (nvic_.pending(e)) {
      v |= kIsrpending;
      break;
    }
  }
  if (nvic_.pending(exc::SysTick)) v |= kPendstset;
  if (nvic_.pending(exc::PendSV)) v |= kPendsvset;
  if (nvic_.pending(exc::Nmi)) v |= kNmipendset;
  return v;
}

std::uint32_t Scb::live_value(const RegisterRow& reg) const {
  switch (reg.offset) {
    case kIcsr: return icsr();
    case kAircr: return (kVectkeystat << 16) | (nvic_.prigroup() << kPrigroupShift);
    case kShpr1:
    case kShpr2:
    case kShpr3: {
      std::uint32_t value = 0;
      for (unsigned i = 0; i < 4; ++i)
        if ((reg.writable >> (8 * i)) & 0xFF)
          value |= static_cast<std::uint32_t>(nvic_.priority(shpr_exception(reg.offset, i))) << (8 * i);
      return value;
    }
    case kShcsr: {
      std::uint32_t v = 0;
      for (const ShcsrBit& b : kShcsrBits)
        if (b.pended ? nvic_.pending(b.exception) : nvic_.active(b.exception)) v |= 1u << b.bit;
      for (auto [bit, e] : kShcsrEnables)
        if (nvic_.fault_enabled(e)) v |= 1u << bit;
      return v;
    }
    case kDemcr: return demcr_ | (nvic_.pending(exc::DebugMonitor) ? kMonPend : 0);
    default: return 0;
  }
}

bool Scb::accept_write(const RegisterRow& reg, const RegisterWrite& access) {
  // AIRCR ignores a write without the key in VECTKEY.
  return reg.offset != kAircr || (access.value >> 16) == kVectkey;
}

void Scb::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  const std::uint32_t ones = update.access.ones();
  switch (reg.offset) {
    case kIcsr:
      if (ones & kNmipendset) nvic_.set_pending(exc::Nmi, true);
      if (ones & kPendsvset) nvic_.set_pending(exc::PendSV, true);
      else if (ones & kPendsvclr) nvic_.set_pending(exc::PendSV, false);
      if (ones & kPendstset) nvic_.set_pending(exc::SysTick, true);
      else if (ones & kPendstclr) nvic_.set_pending(exc::SysTick, false);
      break;
    case kAircr:
      nvic_.set_prigroup((update.after & kPrigroupMask) >> kPrigroupShift);
      if (ones & (kSysresetreq | kVectreset)) {
        if (reset_request_) reset_request_();
        else report_warning("system reset requested through AIRCR: not carried out");
      }
      if (ones & kVectclractive) report_unmodelled("AIRCR.VECTCLRACTIVE: not modelled, ignored");
      break;
    case kShpr1:
    case kShpr2:
    case kShpr3:
      for (unsigned i = 0; i < 4; ++i)
        if (((update.access.lanes & reg.writable) >> (8 * i)) & 0xFF)
          nvic_.set_priority(shpr_exception(reg.offset, i), static_cast<std::uint8_t>(update.after >> (8 * i)));
      break;
    case kShcsr:
      for (const ShcsrBit& b : kShcsrBits)
        if (b.pended) nvic_.set_pending(b.exception, (update.after >> b.bit) & 1);
      for (auto [bit, e] : kShcsrEnables) nvic_.set_fault_enabled(e, (update.after >> bit) & 1);
      break;
    case kDemcr:
      demcr_ = update.after & ~kMonPend;
      nvic_.set_pending(exc::DebugMonitor, (update.after & kMonPend) != 0);
      break;
    default: break;
  }
}

}  // namespace vboard
