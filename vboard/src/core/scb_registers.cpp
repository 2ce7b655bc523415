// SCB register decode, offsets from 0xE000ED00.
#include <string>

#include "core/diagnostics.h"
#include "core/hex.h"
#include "core/nvic.h"
#include "core/scb.h"

namespace vboard {

namespace {
constexpr std::uint32_t kCpuidOff = 0x00;
constexpr std::uint32_t kIcsr = 0x04;
constexpr std::uint32_t kVtor = 0x08;
constexpr std::uint32_t kAircr = 0x0C;
constexpr std::uint32_t kScr = 0x10;
constexpr std::uint32_t kCcr = 0x14;
constexpr std::uint32_t kShpr1 = 0x18;
// Exclusive end of the priority bytes, hence equal to the offset of SHCSR.
constexpr std::uint32_t kShpr3End = 0x24;
constexpr std::uint32_t kShcsr = 0x24;
constexpr std::uint32_t kCfsr = 0x28;
constexpr std::uint32_t kHfsr = 0x2C;
constexpr std::uint32_t kDfsr = 0x30;
constexpr std::uint32_t kMmfar = 0x34;
constexpr std::uint32_t kBfar = 0x38;
constexpr std::uint32_t kAfsr = 0x3C;
constexpr std::uint32_t kDebugFirst = 0xF0;  // DHCSR, DCRSR, DCRDR, DEMCR
constexpr std::uint32_t kDemcr = 0xFC;
constexpr std::uint32_t kMonPend = 1u << 17;  // DEMCR: pending state of DebugMonitor

// ICSR bits.
constexpr std::uint32_t kRettobase = 1u << 11;
constexpr std::uint32_t kIsrpending = 1u << 22;
constexpr std::uint32_t kPendstclr = 1u << 25;
constexpr std::uint32_t kPendstset = 1u << 26;
constexpr std::uint32_t kPendsvclr = 1u << 27;
constexpr std::uint32_t kPendsvset = 1u << 28;
constexpr std::uint32_t kNmipendset = 1u << 31;

// AIRCR.
constexpr std::uint32_t kVectkey = 0x05FA;
// Reads show this value in the key's place, so writing a read value back unchanged fails the key
// check.
constexpr std::uint32_t kVectkeystat = 0xFA05;
constexpr std::uint32_t kVectreset = 1u << 0;
constexpr std::uint32_t kVectclractive = 1u << 1;
constexpr std::uint32_t kSysresetreq = 1u << 2;

constexpr std::uint32_t kCcrWritable = 0x31B;  // NONBASETHRDENA..STKALIGN

// SHCSR: (bit, exception) for active and pended flags, and the enables.
struct ShcsrBit {
  unsigned bit;
  int exception;
  bool pended;  // false: the active flag
};
// Active flags come first, then the pended ones; SVCall, for example, is active in bit 7 and
// pended in bit 15.
constexpr ShcsrBit kShcsrBits[] = {
    {0, exc::MemManage, false}, {1, exc::BusFault, false},  {3, exc::UsageFault, false},
    {7, exc::SVCall, false},    {8, exc::DebugMonitor, false}, {10, exc::PendSV, false},
    {11, exc::SysTick, false},  {12, exc::UsageFault, true}, {13, exc::MemManage, true},
    {14, exc::BusFault, true},  {15, exc::SVCall, true},
};
constexpr std::pair<unsigned, int> kShcsrEnables[] = {
    {16, exc::MemManage}, {17, exc::BusFault}, {18, exc::UsageFault}};

}  // namespace

std::uint32_t Scb::read(std::uint32_t offset, unsigned size) {
  // SHPR bytes map one to one onto the priorities of exceptions 4..15.
  if (offset >= kShpr1 && offset < kShpr3End) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      // A byte at offset 0x22 is 10 past SHPR1, which gives exception 14, PendSV. Exceptions
      // outside the list below read as priority 0.
      const int e = 4 + static_cast<int>(offset - kShpr1 + i);
      if (e < 16 && (e == exc::MemManage || e == exc::BusFault || e == exc::UsageFault || e == exc::SVCall ||
                     e == exc::DebugMonitor || e == exc::PendSV || e == exc::SysTick)) {
        value |= static_cast<std::uint32_t>(nvic_.priority(e)) << (8 * i);
      }
    }
    return value;
  }
  // Narrow reads fetch the whole word and cut out their bytes, so read_word() only has to know
  // aligned offsets.
  const std::uint32_t word = read_word(offset & ~3u);
  if (size == 4) return word;
  return (word >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
}

void Scb::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (offset >= kShpr1 && offset < kShpr3End) {
    for (unsigned i = 0; i < size; ++i) {
      const int e = 4 + static_cast<int>(offset - kShpr1 + i);
      nvic_.set_priority(e, static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return;
  }
  if (size != 4) {
    // Fault status registers are byte/halfword addressable (MMFSR, BFSR,
    // UFSR); a narrow write-one-to-clear keeps its lanes.
    const std::uint32_t shifted = value << (8 * (offset & 3));
    // A byte 0x02 written at 0x29 becomes 0x200 and clears PRECISERR alone: the lanes not written
    // hold zeros, which clear nothing here. For a register that stores its value, those zeros
    // would overwrite the other bytes.
    if ((offset & ~3u) == kCfsr || (offset & ~3u) == kHfsr) {
      write_word(offset & ~3u, shifted);
      return;
    }
    diagnostics_.report(Diagnostics::Kind::Unmodelled,
                        "narrow write to SCB at " + hex(kBase + offset) + ": not modelled, ignored");
    return;
  }
  write_word(offset, value);
}

std::uint32_t Scb::read_word(std::uint32_t offset) {
  switch (offset) {
    case kCpuidOff: return kCpuid;
    case kIcsr: {
      // The low nine bits hold the exception being handled, and bits 12 to 20 the highest pending
      // one: a pending SysTick, exception 15, adds 0xF000.
      std::uint32_t v = static_cast<std::uint32_t>(nvic_.current()) & 0x1FF;
      // Set when at most one exception is active, so that returning from it leaves no other
      // handler to resume.
      if (nvic_.nesting_depth() <= 1) v |= kRettobase;
      v |= (static_cast<std::uint32_t>(nvic_.highest_pending()) & 0x1FF) << 12;
      // Only external interrupts count here, so the scan skips the system exceptions and stops at
      // the first pending one.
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
    case kVtor: return vtor_;
    // A priority group of 5 reads as 0xFA050500.
    case kAircr: return (kVectkeystat << 16) | (nvic_.prigroup() << 8);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShcsr: {
      std::uint32_t v = 0;
      // Nothing is stored for this register; its flags are gathered from the Nvic at each read.
      for (const ShcsrBit& b : kShcsrBits) {
        if (b.pended ? nvic_.pending(b.exception) : nvic_.active(b.exception)) v |= 1u << b.bit;
      }
      for (auto [bit, e] : kShcsrEnables) {
        if (nvic_.fault_enabled(e)) v |= 1u << bit;
      }
      return v;
    }
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kDfsr: return 0;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kAfsr: return 0;
    default: break;
  }
  // The pending bit comes from the Nvic, not from the stored word, because that state can change
  // without a write to this register.
  if (offset == kDemcr) return (debug_[3] & ~kMonPend) | (nvic_.pending(exc::DebugMonitor) ? kMonPend : 0);
  if (offset >= kDebugFirst && offset < kDebugFirst + 16) return debug_[(offset - kDebugFirst) / 4];
  diagnostics_.report(Diagnostics::Kind::Unmodelled, "read of SCB at " + hex(kBase + offset) + ": not modelled, reads 0");
  return 0;
}

void Scb::write_word(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCpuidOff: return;
    case kIcsr:
      if (value & kNmipendset) nvic_.set_pending(exc::Nmi, true);
      // When a write has both the set and the clear bit, set wins; the same holds for SysTick
      // below.
      if (value & kPendsvset) nvic_.set_pending(exc::PendSV, true);
      else if (value & kPendsvclr) nvic_.set_pending(exc::PendSV, false);
      if (value & kPendstset) nvic_.set_pending(exc::SysTick, true);
      else if (value & kPendstclr) nvic_.set_pending(exc::SysTick, false);
      return;
    // Drops the low seven bits and the top two, so the table is aligned to 128 bytes: 0x08004010
    // is kept as 0x08004000.
    case kVtor: vtor_ = value & 0x3FFFFF80; return;
    case kAircr:
      if ((value >> 16) != kVectkey) return;  // no key: the write is ignored
      // The group is taken from every keyed write, even one meant only to request a reset:
      // 0x05FA0004 also sets it to 0.
      nvic_.set_prigroup((value >> 8) & 7);
      // Both reset bits lead to the same system reset request.
      if (value & (kSysresetreq | kVectreset)) {
        if (reset_request_) {
          reset_request_();
        } else {
          diagnostics_.report(Diagnostics::Kind::Warning, "system reset requested through AIRCR: not carried out");
        }
      }
      if (value & kVectclractive) {
        diagnostics_.report(Diagnostics::Kind::Unmodelled, "AIRCR.VECTCLRACTIVE: not modelled, ignored");
      }
      return;
    // Keeps bits 1, 2 and 4: SLEEPONEXIT, SLEEPDEEP and SEVONPEND.
    case kScr: scr_ = value & 0x16; return;
    case kCcr: ccr_ = value & kCcrWritable; return;
    case kShcsr:
      // Pended flags and enables follow the written word in both directions, so a 0 clears them;
      // software that wants to change one bit must write back the others as read. Active flags in
      // the value are passed over.
      for (const ShcsrBit& b : kShcsrBits) {
        if (b.pended) nvic_.set_pending(b.exception, (value >> b.bit) & 1);
      }
      for (auto [bit, e] : kShcsrEnables) nvic_.set_fault_enabled(e, (value >> bit) & 1);
      return;
    // Writing 1 clears a bit: with 0x8200 held, writing 0x0200 leaves 0x8000.
    case kCfsr: cfsr_ &= ~value; return;
    case kHfsr: hfsr_ &= ~value; return;
    case kDfsr: return;
    case kMmfar: mmfar_ = value; return;
    case kBfar: bfar_ = value; return;
    case kAfsr: return;
    default: break;
  }
  // Passes the pending bit to the Nvic, then goes on to the storage below, since DEMCR is also the
  // last of the four debug words.
  if (offset == kDemcr) nvic_.set_pending(exc::DebugMonitor, value & kMonPend);
  if (offset >= kDebugFirst && offset < kDebugFirst + 16) {
    debug_[(offset - kDebugFirst) / 4] = value;
    return;
  }
  diagnostics_.report(Diagnostics::Kind::Unmodelled, "write of SCB at " + hex(kBase + offset) + ": not modelled, ignored");
}

}  // namespace vboard
