// AFIO register side effects: the event output and MAPR2 are reported as the
// board has neither, SWJ_CFG moves the debug pins, a change of the timer remap
// fields is announced, and reserved remap or port values are reported.
#include "bus/register_access.h"
#include "periph/afio.h"

namespace vboard {

using namespace afio;

void Afio::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  switch (reg.offset) {
    case kEvcr:
      if (update.after & kEvoe) report_unmodelled("event output (EVCR EVOE) is not modelled");
      break;
    case kMapr:
      // SWJ_CFG, written with MAPR's top byte, selects which debug pins stay held.
      if (update.access.lanes & kSwjCfgMask)
        write_swj_config(static_cast<std::uint8_t>(field(update.access.value, kSwjCfgShift, 3)));
      if (field(update.after, kTim1Shift, 2) == 2 || field(update.after, kTim3Shift, 2) == 1)
        report_warning("reserved timer remap value in MAPR");
      if (update.changed() & kTimerRemapMask)
        for (const auto& l : remap_listeners_) l();
      break;
    case kExticr1:
    case kExticr2:
    case kExticr3:
    case kExticr4:
      for (unsigned i = 0; i < 4; ++i)
        if (field(update.after, 4 * i, 4) > 4) report_warning("EXTICR selects a port this chip does not have");
      break;
    case kMapr2:
      if (update.access.ones() != 0) report_unmodelled("MAPR2 remaps peripherals this chip does not have");
      break;
    default: break;
  }
}

}  // namespace vboard
