// RTC register side effects: what CRL and the counting registers show, the
// write protection (backup-domain access, a write in progress, configuration
// mode), and the staging of PRL, ALR and CNT halves until CNF is cleared.
#include <string>

#include "periph/pwr.h"
#include "periph/rtc.h"

namespace vboard {

using namespace rtc;

std::uint32_t Rtc::live_value(const RegisterRow& reg) const {
  const CoreState now = state_at(scheduler_.now());
  switch (reg.offset) {
    case kCrl: return flags_ | (rsf_ ? kRsf : 0) | (cnf_ ? kCnf : 0) | (writing_ ? 0 : kRtoff);
    case kDivh: return now.div >> 16;
    case kDivl: return now.div & 0xFFFFu;
    case kCnth: return now.cnt >> 16;
    case kCntl: return now.cnt & 0xFFFFu;
    default: return reg.reset;
  }
}

bool Rtc::depends_on_time(const RegisterRow& reg) const {
  return counting() && (reg.flags & kTimeDependent) != 0;
}

bool Rtc::accept_write(const RegisterRow& reg, const RegisterWrite& access) {
  (void)access;
  const std::string name(reg.name);
  if (!pwr_.backup_write_enabled()) {
    report_warning(name + " write ignored: backup domain is write-protected (PWR CR DBP clear)");
    return false;
  }
  if (writing_) {
    report_warning(name + " write ignored: the previous write is still in progress (CRL RTOFF = 0)");
    return false;
  }
  if (reg.offset >= kPrlh && reg.offset != kDivh && reg.offset != kDivl && !cnf_) {
    report_warning(name + " write ignored outside configuration mode (CRL CNF = 0)");
    return false;
  }
  return true;
}

void Rtc::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  // Write-only halves merge the bytes written into the core's value.
  const auto half_of = [&](std::uint32_t core, bool high) {
    const std::uint32_t current = high ? core >> 16 : core & 0xFFFFu;
    return static_cast<std::uint16_t>(update.access.merged(current) & reg.write_only);
  };
  switch (reg.offset) {
    case kCrh: update_irq(); break;
    case kCrl: write_crl(update.before, update.after); break;
    case kPrlh: staged_.half[PrlHigh] = half_of(prl_, true); break;
    case kPrll: staged_.half[PrlLow] = half_of(prl_, false); break;
    case kAlrh: staged_.half[AlrHigh] = half_of(alr_, true); break;
    case kAlrl: staged_.half[AlrLow] = half_of(alr_, false); break;
    case kCnth: staged_.half[CntHigh] = static_cast<std::uint16_t>(update.after); break;
    case kCntl: staged_.half[CntLow] = static_cast<std::uint16_t>(update.after); break;
    default: break;
  }
}

void Rtc::write_crl(std::uint32_t before, std::uint32_t after) {
  flags_ &= after;  // cleared by writing 0
  if ((before & ~after & kRsf) != 0) {
    rsf_ = false;
    arm_sync_event();
  }
  if (after & ~before & kCnf) cnf_ = true;
  else if (before & ~after & kCnf) leave_configuration_mode();
  update_irq();
}

}  // namespace vboard
