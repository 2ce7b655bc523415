// AFIO register decode and the timer pin assignments under MAPR's remap
// fields. MAPR2 remaps only peripherals this chip lacks; it reads 0.
#include "periph/afio.h"

#include "core/diagnostics.h"
#include "periph/register_access.h"

namespace vboard {

namespace {

constexpr std::uint32_t kEvcrEvoe = 1u << 7, kEvcrMask = 0xFF;
constexpr std::uint32_t kMaprStored = 0x001F'FFFF;  // remap bits 0..20; SWJ_CFG (26:24) is write-only
constexpr unsigned kTim1Shift = 6, kTim2Shift = 8, kTim3Shift = 10, kTim4Shift = 12;
constexpr std::uint32_t kTimerRemapMask = (3u << kTim1Shift) | (3u << kTim2Shift) | (3u << kTim3Shift) | (1u << kTim4Shift);

constexpr std::uint8_t A = 0, B = 1, C = 2, D = 3, E = 4;
constexpr PinId P(std::uint8_t port, std::uint8_t pin) { return PinId{port, pin}; }
constexpr PinId kNone{0xFF, 0xFF};

// Pins per remap value, in TimerSignal order: CH1..CH4, CH1N..CH3N, BKIN, ETR.
using SignalPins = std::array<PinId, kTimerSignalCount>;
constexpr SignalPins kTim1[4] = {
    {P(A, 8), P(A, 9), P(A, 10), P(A, 11), P(B, 13), P(B, 14), P(B, 15), P(B, 12), P(A, 12)},  // no remap
    {P(A, 8), P(A, 9), P(A, 10), P(A, 11), P(A, 7), P(B, 0), P(B, 1), P(A, 6), P(A, 12)},      // partial
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},                            // reserved
    {P(E, 9), P(E, 11), P(E, 13), P(E, 14), P(E, 8), P(E, 10), P(E, 12), P(E, 15), P(E, 7)},   // full
};
constexpr SignalPins kTim2[4] = {
    {P(A, 0), P(A, 1), P(A, 2), P(A, 3), kNone, kNone, kNone, kNone, P(A, 0)},
    {P(A, 15), P(B, 3), P(A, 2), P(A, 3), kNone, kNone, kNone, kNone, P(A, 15)},
    {P(A, 0), P(A, 1), P(B, 10), P(B, 11), kNone, kNone, kNone, kNone, P(A, 0)},
    {P(A, 15), P(B, 3), P(B, 10), P(B, 11), kNone, kNone, kNone, kNone, P(A, 15)},
};
constexpr SignalPins kTim3[4] = {
    {P(A, 6), P(A, 7), P(B, 0), P(B, 1), kNone, kNone, kNone, kNone, P(D, 2)},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},  // reserved
    {P(B, 4), P(B, 5), P(B, 0), P(B, 1), kNone, kNone, kNone, kNone, P(D, 2)},
    {P(C, 6), P(C, 7), P(C, 8), P(C, 9), kNone, kNone, kNone, kNone, P(D, 2)},
};
constexpr SignalPins kTim4[2] = {
    {P(B, 6), P(B, 7), P(B, 8), P(B, 9), kNone, kNone, kNone, kNone, P(E, 0)},
    {P(D, 12), P(D, 13), P(D, 14), P(D, 15), kNone, kNone, kNone, kNone, P(E, 0)},
};

}  // namespace

std::uint32_t Afio::read(std::uint32_t offset, unsigned size) {
  const std::uint32_t reg = offset & ~3u;
  std::uint32_t word = 0;
  if (reg == kEvcr) word = evcr_;
  else if (reg == kMapr) word = mapr_;
  else if (reg >= kExticr1 && reg < kExticr1 + 16) word = exticr_[(reg - kExticr1) / 4];
  else if (reg == kMapr2) word = mapr2_;
  return extract_read(word, offset, size);
}

void Afio::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  if (w.offset == kEvcr) {
    evcr_ = w.merged(evcr_) & kEvcrMask;
    if (evcr_ & kEvcrEvoe)
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "AFIO: event output (EVCR EVOE) is not modelled");
  } else if (w.offset == kMapr) {
    const std::uint32_t old = mapr_;
    mapr_ = w.merged(mapr_) & kMaprStored;
    // SWJ_CFG selects which debug pins stay reserved; the model keeps them all.
    if ((w.value & w.lanes & (7u << 24)) != 0)
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "AFIO: debug port pin release (MAPR SWJ_CFG) is not modelled");
    if (field(mapr_, kTim1Shift, 2) == 2 || field(mapr_, kTim3Shift, 2) == 1)
      diagnostics_.report(Diagnostics::Kind::Warning, "AFIO: reserved timer remap value in MAPR");
    if ((old ^ mapr_) & kTimerRemapMask)
      for (const auto& l : remap_listeners_) l();
  } else if (w.offset >= kExticr1 && w.offset < kExticr1 + 16) {
    std::uint32_t& reg = exticr_[(w.offset - kExticr1) / 4];
    reg = w.merged(reg) & 0xFFFF;
    for (unsigned i = 0; i < 4; ++i)
      if (field(reg, 4 * i, 4) > 4)
        diagnostics_.report(Diagnostics::Kind::Warning, "AFIO: EXTICR selects a port this chip does not have");
  } else if (w.offset == kMapr2) {
    if (w.ones() != 0)
      diagnostics_.report(Diagnostics::Kind::Unmodelled, "AFIO: MAPR2 remaps peripherals this chip does not have");
  } else {
    diagnostics_.report(Diagnostics::Kind::Unmodelled, "AFIO: write to reserved offset " + hex(w.offset));
  }
}

std::optional<PinId> Afio::timer_pin(TimerId timer, TimerSignal signal) const {
  const auto s = static_cast<std::size_t>(signal);
  PinId pin = kNone;
  switch (timer) {
    case TimerId::Tim1: pin = kTim1[field(mapr_, kTim1Shift, 2)][s]; break;
    case TimerId::Tim2: pin = kTim2[field(mapr_, kTim2Shift, 2)][s]; break;
    case TimerId::Tim3: pin = kTim3[field(mapr_, kTim3Shift, 2)][s]; break;
    case TimerId::Tim4: pin = kTim4[field(mapr_, kTim4Shift, 1)][s]; break;
  }
  if (pin == kNone) return std::nullopt;
  return pin;
}

std::uint8_t Afio::exti_port(unsigned line) const {
  return static_cast<std::uint8_t>(field(exticr_[line / 4], 4 * (line % 4), 4));
}

void Afio::reset() {
  const bool remapped = (mapr_ & kTimerRemapMask) != 0;
  evcr_ = 0;
  mapr_ = 0;
  for (auto& r : exticr_) r = 0;
  mapr2_ = 0;
  if (remapped)
    for (const auto& l : remap_listeners_) l();
}

}  // namespace vboard
