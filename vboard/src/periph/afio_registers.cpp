// AFIO register decode. SWJ_CFG is write-only and reads 0; MAPR2 remaps only
// peripherals this chip lacks and reads 0.
#include "core/diagnostics.h"
#include "periph/afio.h"
#include "periph/register_access.h"

namespace vboard {

namespace {
constexpr std::uint32_t kEvcrEvoe = 1u << 7, kEvcrMask = 0xFF;
constexpr std::uint32_t kMaprStored = 0x001F'FFFF;  // remap bits 0..20; SWJ_CFG (26:24) is write-only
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
    // SWJ_CFG, written with MAPR's top byte, selects which debug pins stay held.
    if (w.lanes & (7u << 24)) write_swj_config(static_cast<std::uint8_t>(field(w.value, 24, 3)));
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
    diagnostics_.report(Diagnostics::Kind::Unmodelled, "AFIO: write to reserved offset " + hex(w.offset, 2));
  }
}

}  // namespace vboard
