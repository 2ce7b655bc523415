// RTC register decode. 16-bit registers on 32-bit boundaries, the upper half
// reserved. CRH: the three interrupt enables. CRL: SECF, ALRF, OWF and RSF are
// cleared by writing 0 (writing 1 leaves them), CNF is read/write, RTOFF
// read-only. PRL and ALR are write-only, DIV read-only, CNT read/write; PRL,
// CNT and ALR are written only in configuration mode. Every write needs the
// backup domain's write access, and none is taken while RTOFF = 0.
#include "core/diagnostics.h"
#include "periph/pwr.h"
#include "periph/register_access.h"
#include "periph/rtc.h"

namespace vboard {

namespace {

const char* register_name(std::uint32_t offset) {
  switch (offset) {
    case Rtc::kCrh: return "CRH";
    case Rtc::kCrl: return "CRL";
    case Rtc::kPrlh: return "PRLH";
    case Rtc::kPrll: return "PRLL";
    case Rtc::kDivh: return "DIVH";
    case Rtc::kDivl: return "DIVL";
    case Rtc::kCnth: return "CNTH";
    case Rtc::kCntl: return "CNTL";
    case Rtc::kAlrh: return "ALRH";
    case Rtc::kAlrl: return "ALRL";
    default: return nullptr;
  }
}

}  // namespace

std::uint32_t Rtc::read(std::uint32_t offset, unsigned size) {
  return extract_read(read_register(offset & ~3u), offset, size);
}

bool Rtc::read_depends_on_time(std::uint32_t offset) const {
  const std::uint32_t reg = offset & ~3u;
  return counting() && (reg == kDivh || reg == kDivl || reg == kCnth || reg == kCntl);
}

std::uint32_t Rtc::read_register(std::uint32_t offset) const {
  switch (offset) {
    case kCrh: return crh_;
    case kCrl: return flags_ | (rsf_ ? kRsf : 0) | (cnf_ ? kCnf : 0) | (writing_ ? 0 : kRtoff);
    case kDivh: return state_at(scheduler_.now()).div >> 16;
    case kDivl: return state_at(scheduler_.now()).div & 0xFFFFu;
    case kCnth: return state_at(scheduler_.now()).cnt >> 16;
    case kCntl: return state_at(scheduler_.now()).cnt & 0xFFFFu;
    default: return 0;  // PRL and ALR are write-only; reserved offsets read 0
  }
}

void Rtc::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const RegisterWrite w = decode_write(offset, value, size);
  const char* reg = register_name(w.offset);
  if (!reg) {
    diagnostics_.report(Diagnostics::Kind::Unmodelled, "RTC: write to reserved offset " + hex(w.offset, 2));
    return;
  }
  if (!pwr_.backup_write_enabled()) {
    diagnostics_.report(Diagnostics::Kind::Warning, std::string("RTC: ") + reg +
                                                        " write ignored: backup domain is write-protected (PWR CR DBP clear)");
    return;
  }
  if (writing_) {
    diagnostics_.report(Diagnostics::Kind::Warning, std::string("RTC: ") + reg +
                                                        " write ignored: the previous write is still in progress (CRL RTOFF = 0)");
    return;
  }
  write_register(w.offset, w.merged(read_register(w.offset)) & 0xFFFFu);
}

void Rtc::write_register(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCrh:
      crh_ = value & (kSecie | kAlrie | kOwie);
      update_irq();
      break;
    case kCrl: write_crl(value); break;
    case kPrlh: stage(PrlHigh, static_cast<std::uint16_t>(value & 0xF), "PRLH"); break;
    case kPrll: stage(PrlLow, static_cast<std::uint16_t>(value), "PRLL"); break;
    case kCnth: stage(CntHigh, static_cast<std::uint16_t>(value), "CNTH"); break;
    case kCntl: stage(CntLow, static_cast<std::uint16_t>(value), "CNTL"); break;
    case kAlrh: stage(AlrHigh, static_cast<std::uint16_t>(value), "ALRH"); break;
    case kAlrl: stage(AlrLow, static_cast<std::uint16_t>(value), "ALRL"); break;
    case kDivh:
    case kDivl:
      diagnostics_.report(Diagnostics::Kind::Warning, "RTC: DIV is read-only; write ignored");
      break;
    default: break;
  }
}

void Rtc::write_crl(std::uint32_t value) {
  flags_ &= value;  // written 0: cleared; written 1: unchanged
  if (!(value & kRsf) && rsf_) {
    rsf_ = false;
    arm_sync_event();
  }
  const bool cnf = (value & kCnf) != 0;
  if (cnf && !cnf_) cnf_ = true;
  else if (!cnf && cnf_) leave_configuration_mode();
  update_irq();
}

void Rtc::stage(Half half, std::uint16_t value, const char* what) {
  if (!cnf_) {
    diagnostics_.report(Diagnostics::Kind::Warning,
                        std::string("RTC: ") + what + " write ignored outside configuration mode (CRL CNF = 0)");
    return;
  }
  staged_.half[half] = value;
}

}  // namespace vboard
