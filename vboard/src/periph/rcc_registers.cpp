// RCC register side effects: the oscillators, the clock switch and prescalers,
// the peripheral resets and clock gates, the backup-domain control and the
// reset flags, each register's write applying its own field rules.
#include "bus/register_access.h"
#include "common/diagnostics.h"
#include "periph/pwr.h"
#include "periph/rcc.h"
#include "periph/rcc_registers.h"

namespace vboard {

using namespace rcc;

std::uint32_t Rcc::live_value(const RegisterRow& reg) const {
  switch (reg.offset) {
    case kCr: return cr_;
    case kCfgr: return cfgr_;
    case kCir: return cir_;  // clear bits are not stored
    case kApb2Rstr: return apb2rstr_;
    case kApb1Rstr: return apb1rstr_;
    case kAhbEnr: return ahbenr_;
    case kApb2Enr: return apb2enr_;
    case kApb1Enr: return apb1enr_;
    case kBdcr: return bdcr_;
    case kCsr: return csr_;
    default: return 0;
  }
}

// Each register's write function applies its own rules to the written word
// (the untouched lanes keep the register's value).
void Rcc::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  const std::uint32_t value = update.access.merged(update.before);
  const std::uint32_t lanes = update.access.lanes;
  switch (reg.offset) {
    case kCr: write_cr(value); break;
    case kCfgr: write_cfgr(value); break;
    case kCir: write_cir(value, lanes); break;
    case kApb2Rstr: write_reset_register(apb2rstr_, value, true); break;
    case kApb1Rstr: write_reset_register(apb1rstr_, value, false); break;
    case kAhbEnr: write_enable_register(ahbenr_, value, implemented_bits(PeripheralBus::Ahb)); break;
    case kApb2Enr: write_enable_register(apb2enr_, value, implemented_bits(PeripheralBus::Apb2)); break;
    case kApb1Enr: write_enable_register(apb1enr_, value, implemented_bits(PeripheralBus::Apb1)); break;
    case kBdcr: write_bdcr(value); break;
    case kCsr: write_csr(value, lanes); break;
    default: break;
  }
}

void Rcc::write_cr(std::uint32_t value) {
  const std::uint32_t old = cr_;
  // HSEBYP can be changed only while the HSE is off.
  std::uint32_t byp = (old & kHseOn) ? (old & kHseByp) : (value & kHseByp);
  cr_ = (old & (kHsiRdy | kHsiCalMask | kHseRdy | kPllRdy)) | (value & (kHsiOn | kHsiTrimMask | kHseOn | kCssOn | kPllOn)) |
        byp;
  if ((cr_ & kHsiTrimMask) != kHsiTrimReset && (cr_ & kHsiTrimMask) != (old & kHsiTrimMask))
    diagnostics_.report(Diagnostics::Kind::Unmodelled, "RCC: HSI trimming (CR HSITRIM) is not modelled");
  if (cr_ & kCssOn) diagnostics_.report(Diagnostics::Kind::Unmodelled, "RCC: clock security system (CR CSSON) is not modelled");

  // An oscillator that clocks the system, directly or through the PLL, stays on.
  const std::uint32_t sws = field(cfgr_, kSwsShift, 2);
  const bool pll_from_hse = (cfgr_ & kPllSrc) != 0;
  const bool pll_used = sws == kSwPll;
  const std::uint32_t keep = (sws == kSwHsi || (pll_used && !pll_from_hse) ? kHsiOn : 0) |
                             (sws == kSwHse || (pll_used && pll_from_hse) ? kHseOn : 0) | (pll_used ? kPllOn : 0);
  cr_ |= old & keep;

  if ((cr_ ^ old) & kHsiOn) set_hsi_on((cr_ & kHsiOn) != 0);
  if ((cr_ ^ old) & kHseOn) set_hse_on((cr_ & kHseOn) != 0);
  if ((cr_ ^ old) & kPllOn) set_pll_on((cr_ & kPllOn) != 0);
  recompute_clocks();
}

void Rcc::write_cfgr(std::uint32_t value) {
  std::uint32_t next = (cfgr_ & ~kCfgrWritable) | (value & kCfgrWritable);
  if ((cr_ & kPllOn) && ((next ^ cfgr_) & kPllConfigMask)) {
    // PLL source, predivider and multiplier are written only while the PLL is off.
    diagnostics_.report(Diagnostics::Kind::Warning, "RCC: PLL configuration written while the PLL is on; ignored");
    next = (next & ~kPllConfigMask) | (cfgr_ & kPllConfigMask);
  }
  if ((next & kSwMask) == 3)
    diagnostics_.report(Diagnostics::Kind::Warning, "RCC: CFGR SW = 11 selects no clock; the switch never completes");
  if (next & kMcoMask) diagnostics_.report(Diagnostics::Kind::Unmodelled, "RCC: clock output (CFGR MCO) is not modelled");
  const bool pll_config_changed = ((next ^ cfgr_) & kPllConfigMask) != 0;
  cfgr_ = next;
  if (pll_config_changed) pll_source_changed();
  try_clock_switch();
  recompute_clocks();
}

void Rcc::write_cir(std::uint32_t value, std::uint32_t lanes) {
  const std::uint32_t clears = (value & lanes & kCirClears) >> 16;
  cir_ = (cir_ & kCirFlags & ~clears) | (value & kCirEnables);
  update_irq();
}

void Rcc::write_reset_register(std::uint32_t& reg, std::uint32_t value, bool apb2) {
  const PeripheralBus bus = apb2 ? PeripheralBus::Apb2 : PeripheralBus::Apb1;
  const std::uint32_t next = value & implemented_bits(bus);
  const std::uint32_t raised = next & ~reg;
  reg = next;
  for (std::size_t i = 0; i < kPeripheralClockCount; ++i)
    if (kClockBits[i].bus == bus && bit(raised, kClockBits[i].bit)) reset_peripheral(static_cast<PeripheralClock>(i));
}

void Rcc::write_enable_register(std::uint32_t& reg, std::uint32_t value, std::uint32_t valid) {
  const std::uint32_t next = value & valid;
  if (next == reg) return;
  reg = next;
  notify_change();  // gates open or close
}

void Rcc::write_bdcr(std::uint32_t value) {
  if (!pwr_.backup_write_enabled()) {
    if ((value & kBdcrWritable) != (bdcr_ & kBdcrWritable))
      diagnostics_.report(Diagnostics::Kind::Warning,
                          "RCC: BDCR write ignored: backup domain is write-protected (PWR CR DBP clear)");
    return;
  }
  const std::uint32_t old = bdcr_;
  if ((value & kBdRst) && !(old & kBdRst)) {
    bdcr_ = kBdRst;
    backup_domain_reset();
    return;
  }
  if (old & kBdRst) {  // held in reset until BDRST is cleared
    bdcr_ = value & kBdRst;
    return;
  }
  std::uint32_t next = (old & kLseRdy) | (value & (kLseOn | kRtcEn));
  next |= (old & kLseOn) ? (old & kLseByp) : (value & kLseByp);  // LSEBYP only while the LSE is off
  // RTCSEL can be set once; only a backup-domain reset clears it.
  const std::uint32_t sel = (old & kRtcSelMask) ? (old & kRtcSelMask) : (value & kRtcSelMask);
  if ((old & kRtcSelMask) && (value & kRtcSelMask) != (old & kRtcSelMask))
    diagnostics_.report(Diagnostics::Kind::Warning, "RCC: BDCR RTCSEL already set; changing it needs a backup-domain reset");
  next |= sel;
  bdcr_ = next;
  if ((bdcr_ ^ old) & kLseOn) set_lse_on((bdcr_ & kLseOn) != 0);
  recompute_clocks();
}

void Rcc::write_csr(std::uint32_t value, std::uint32_t lanes) {
  const bool lsi_was_wanted = lsi_wanted();
  csr_ = (csr_ & (kLsiRdy | kResetFlags)) | (value & kLsiOn);
  if (value & lanes & kRmvf) csr_ &= ~kResetFlags;
  if (lsi_wanted() != lsi_was_wanted) set_lsi_on(lsi_wanted());
  recompute_clocks();
}

void Rcc::reset_register_state() {
  cr_ = kCrReset;
  cfgr_ = 0;
  cir_ = 0;
  apb2rstr_ = 0;
  apb1rstr_ = 0;
  ahbenr_ = kAhbEnrReset;
  apb2enr_ = 0;
  apb1enr_ = 0;
  for (Scheduler::EventId e : {hse_event_, pll_event_, lsi_event_}) scheduler_.disarm(e);
}

}  // namespace vboard
