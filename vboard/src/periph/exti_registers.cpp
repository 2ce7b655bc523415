// EXTI register side effects: a software interrupt sets its pending bit,
// clearing a pending bit clears its software interrupt, event requests are
// reported as the board has no event input to the core, a change of the
// enabled edges changes which pins EXTI hears. Every write updates the
// interrupt outputs.
#include "periph/exti.h"

namespace vboard {

using namespace exti;

void Exti::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  switch (reg.offset) {
    case kEmr:
      if (update.after) report_unmodelled("event requests to the core (EMR) are not modelled");
      break;
    case kSwier: set_bits(kPr, update.after & ~update.before); break;
    case kPr: clear_bits(kSwier, update.access.ones() & kLineMask); break;
    case kRtsr:
    case kFtsr:
      if (update.changed()) announce_hearing_change();
      break;
    default: break;
  }
  update_irqs();
}

}  // namespace vboard
