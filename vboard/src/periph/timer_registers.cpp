// Timer register decode: implemented bits per timer kind, access types
// (SR write-0-to-clear, EGR write-only, CNT computed on read, DIR read-only
// when centre-aligned), buffered registers, reset values, and reports for
// modes the model does not implement.
#include "bus/register_access.h"
#include "common/diagnostics.h"
#include "periph/timer.h"

namespace vboard {

using namespace tim;

namespace {
const Implemented& bits_of(const TimerConfig& c) { return c.advanced ? kAdvancedBits : kGeneralBits; }
}  // namespace

std::uint32_t Timer::read(std::uint32_t offset, unsigned size) {
  advance_to(scheduler_.now());
  const std::uint32_t word = read_register(offset & ~3u);
  reschedule();
  return extract_read(word, offset, size);
}

void Timer::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  advance_to(scheduler_.now());
  RegisterWrite w = decode_write(offset, value, size);
  if (w.offset == kDmar) {
    // Outside a DMA burst, DMAR reaches the register DCR DBA points at.
    w.offset = 4 * (dcr_ & 0x1F);
    if (w.offset == kDmar) return;
  }
  switch (w.offset) {
    case kSr: write_sr(w.zeros()); break;
    case kEgr: write_egr(w.ones()); break;
    default: write_register(w.offset, w.merged(read_register(w.offset))); break;
  }
  after_access();
}

bool Timer::read_depends_on_time(std::uint32_t offset) const {
  std::uint32_t reg = offset & ~3u;
  if (reg == kDmar) reg = 4 * (dcr_ & 0x1F);
  return reg == kCnt && counting_internally();
}

std::uint32_t Timer::read_register(std::uint32_t offset) {
  const Implemented& b = bits_of(config_);
  switch (offset) {
    case kCr1: return centre_aligned() ? (cr1_ & ~kDir) | (down_ ? kDir : 0) : cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kEgr: return 0;  // write-only
    case kCcmr1: return ccmr_[0];
    case kCcmr2: return ccmr_[1];
    case kCcer: return ccer_;
    case kCnt: return current_count(scheduler_.now());
    case kPsc: return psc_;
    case kArr: return arr_;
    case kRcr: return config_.advanced ? rcr_ : 0;
    case kCcr1: case kCcr2: case kCcr3: case kCcr4: return ccr_[(offset - kCcr1) / 4];  // the preload value
    case kBdtr: return config_.advanced ? bdtr_ : 0;
    case kDcr: return dcr_ & b.dcr;
    case kDmar: {
      const std::uint32_t target = 4 * (dcr_ & 0x1F);
      return target == kDmar ? 0 : read_register(target);
    }
    default: return 0;
  }
}

void Timer::write_register(std::uint32_t offset, std::uint32_t value) {
  const Implemented& b = bits_of(config_);
  switch (offset) {
    case kCr1: write_cr1(value & b.cr1); break;
    case kCr2: write_cr2(value & b.cr2); break;
    case kSmcr: write_smcr(value & b.smcr); break;
    case kDier: write_dier(value & b.dier); break;
    case kCcmr1: write_ccmr(0, value & 0xFFFF); break;
    case kCcmr2: write_ccmr(1, value & 0xFFFF); break;
    case kCcer: write_ccer(value & b.ccer); break;
    case kCnt: write_cnt(value & 0xFFFF); break;
    case kPsc: psc_ = value & 0xFFFF; break;  // always buffered: takes effect at the next update event
    case kArr: write_arr(value & 0xFFFF); break;
    case kCcr1: case kCcr2: case kCcr3: case kCcr4: write_ccr((offset - kCcr1) / 4, value & 0xFFFF); break;
    case kDcr: dcr_ = value & b.dcr; break;
    case kRcr:
      if (config_.advanced) {
        rcr_ = value & 0xFF;  // buffered: loaded into the repetition counter at the next update event
        break;
      }
      [[fallthrough]];
    case kBdtr:
      if (config_.advanced) {
        write_bdtr(value & 0xFFFF);
        break;
      }
      [[fallthrough]];
    default:
      diagnostics_.report(Diagnostics::Kind::Unmodelled, std::string(config_.name) + ": write to reserved offset " + hex(offset, 2));
  }
}

void Timer::write_cr1(std::uint32_t value) {
  const std::string n(config_.name);
  const bool centre = (value & kCmsMask) != 0;
  if ((value & kCkdMask) == kCkdMask) diagnostics_.report(Diagnostics::Kind::Warning, n + ": reserved clock division CR1 CKD = 11");
  if (centre && !centre_aligned() && (cr1_ & kCen))
    diagnostics_.report(Diagnostics::Kind::Warning,
                        n + ": switching from edge- to centre-aligned counting while the counter runs (CR1 CMS with CEN)");
  reanchor(scheduler_.now());
  // Centre-aligned, the direction belongs to the hardware and DIR is read-only.
  if (centre) {
    cr1_ = value & ~kDir;
    if (down_ && anchor_count_ == 0) down_ = false;
  } else {
    cr1_ = value;
    down_ = (value & kDir) != 0;
  }
  if (!(cr1_ & kArpe)) arr_active_ = arr_;  // without ARPE the auto-reload register is not buffered
}

void Timer::write_cr2(std::uint32_t value) {
  const std::string n(config_.name);
  if (value & kCcpc)
    diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": preloaded capture/compare control (CR2 CCPC) is not modelled");
  if (value & kMmsMask)
    diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": master mode trigger output (CR2 MMS) is not modelled");
  if (value & kTi1s) diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": TI1 XOR input (CR2 TI1S) is not modelled");
  if (value & kCcds) diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": DMA request selection (CR2 CCDS) is not modelled");
  cr2_ = value;
}

void Timer::write_smcr(std::uint32_t value) {
  const std::string n(config_.name);
  const auto mode = static_cast<SlaveMode>(value & kSmsMask);
  const auto trigger = static_cast<TriggerInput>((value & kTsMask) >> kTsShift);
  if (mode >= SlaveMode::Encoder1 && mode <= SlaveMode::Encoder3)
    diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": encoder mode (SMCR SMS = 1..3) is not modelled");
  if (mode >= SlaveMode::Reset && trigger <= TriggerInput::Itr3)
    diagnostics_.report(Diagnostics::Kind::Unmodelled,
                        n + ": internal trigger ITR" + std::to_string(static_cast<unsigned>(trigger)) +
                            " (SMCR TS) is not modelled");
  if (mode == SlaveMode::Gated && trigger == TriggerInput::Ti1fEd)
    diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": gated mode on TI1F_ED (SMCR SMS = 101, TS = 100) is not modelled");
  if ((value & kEce) && mode == SlaveMode::ExternalClock1 && trigger != TriggerInput::Etrf)
    diagnostics_.report(Diagnostics::Kind::Unmodelled,
                        n + ": external clock modes 1 and 2 on different inputs (SMCR ECE with SMS = 111) is not modelled");
  if (value & kMsm) diagnostics_.report(Diagnostics::Kind::Unmodelled, n + ": master/slave mode (SMCR MSM) is not modelled");
  reanchor(scheduler_.now());
  smcr_ = value;
}

void Timer::write_dier(std::uint32_t value) {
  if (value & kDierDmaMask)
    diagnostics_.report(Diagnostics::Kind::Unmodelled, std::string(config_.name) + ": DMA requests (DIER) are not modelled");
  dier_ = value;
}

// Status flags clear on writing 0 and ignore writing 1; BIF stays set while
// the break input is active. The anchor moves to now first, so that a match
// passed while its flag was set is not taken up again: a cleared flag is set
// again only by a new match.
void Timer::write_sr(std::uint32_t zeros) {
  std::uint32_t clear = zeros & bits_of(config_).sr;
  if (break_input_active()) clear &= ~kBreak;
  reanchor(scheduler_.now());
  sr_ &= ~clear;
}

void Timer::write_egr(std::uint32_t ones) {
  ones &= bits_of(config_).egr;
  const SimTime now = scheduler_.now();
  if (ones & kUpdate) reinitialise(now, true);
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (ones & (kCc1 << ch)) sr_ |= kCc1 << ch;
  if (ones & kTrigger) sr_ |= kTrigger;
  if (ones & kCom) sr_ |= kCom;
  if (ones & kBreak) trigger_break(now);
}

void Timer::write_ccmr(unsigned index, std::uint32_t value) {
  const std::string n(config_.name);
  const unsigned capturing = capturing_channels();
  for (unsigned half = 0; half < 2; ++half) {
    const std::uint32_t c = field(value, 8 * half, 8);
    const unsigned channel = 2 * index + half + 1;
    if ((c & 3u) == 0 && (c & 0x80u))
      diagnostics_.report(Diagnostics::Kind::Unmodelled,
                          n + ": output compare clear on channel " + std::to_string(channel) + " (CCMR OCxCE) is not modelled");
  }
  const SimTime now = scheduler_.now();
  reanchor(now);
  refresh_levels(now);  // comparison results up to date under the old modes
  const OcMode before[2] = {oc_mode(2 * index), oc_mode(2 * index + 1)};
  ccmr_[index] = value;
  for (unsigned ch = 2 * index; ch < 2 * index + 2; ++ch)
    if (!preload(ch)) ccr_active_[ch] = ccr_[ch];  // without OCxPE the compare register is not buffered
  refresh_levels(now);
  // A PWM reference follows a mode change at once only coming from frozen;
  // otherwise it keeps its level until the comparison result changes.
  for (unsigned ch = 2 * index; ch < 2 * index + 2; ++ch) {
    const OcMode mode = oc_mode(ch);
    if (is_output(ch) && before[ch - 2 * index] == OcMode::Frozen && (mode == OcMode::Pwm1 || mode == OcMode::Pwm2))
      set_reference(ch, mode == OcMode::Pwm1 ? cmp_[ch] : !cmp_[ch], now);
  }
  report_capture(capturing);
}

void Timer::write_ccer(std::uint32_t value) {
  const unsigned before = capturing_channels();
  ccer_ = value;
  report_capture(before);
}

// A channel set up as an input feeds its filtered signal to the slave-mode
// controller; capturing into CCRx (CCxS != 00 with CCxE) is not modelled.
unsigned Timer::capturing_channels() const {
  unsigned mask = 0;
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (!is_output(ch) && bit(ccer_, 4 * ch + kCcE)) mask |= 1u << ch;
  return mask;
}

void Timer::report_capture(unsigned before) {
  const unsigned started = capturing_channels() & ~before;
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (bit(started, ch))
      diagnostics_.report(Diagnostics::Kind::Unmodelled, std::string(config_.name) + ": input capture on channel " +
                                                             std::to_string(ch + 1) + " (CCxS with CCxE) is not modelled");
}

void Timer::write_cnt(std::uint32_t value) {
  const SimTime now = scheduler_.now();
  reanchor(now);
  anchor_count_ = value;  // the prescaler counter keeps its phase
  if (centre_aligned() && down_ && value == 0) down_ = false;
  refresh_levels(now);
}

void Timer::write_arr(std::uint32_t value) {
  arr_ = value;
  if (cr1_ & kArpe) return;  // buffered: loaded at the next update event
  reanchor(scheduler_.now());
  arr_active_ = arr_;
}

void Timer::write_ccr(unsigned channel, std::uint32_t value) {
  ccr_[channel] = value;
  if (preload(channel)) return;  // OCxPE: the active register loads at the next update event
  const SimTime now = scheduler_.now();
  reanchor(now);
  ccr_active_[channel] = value;
  refresh_levels(now);
}

void Timer::write_bdtr(std::uint32_t value) {
  if (value & kLockMask)
    diagnostics_.report(Diagnostics::Kind::Unmodelled, std::string(config_.name) + ": register lock (BDTR LOCK) is not modelled");
  const SimTime now = scheduler_.now();
  if ((bdtr_ & kMoe) && !(value & kMoe)) main_output_disabled(now);
  if (value & kMoe) stage_.main_output_enabled();
  bdtr_ = value;
  // An active break input keeps MOE cleared whatever software writes.
  if (break_input_active()) trigger_break(now);
}

void Timer::reset_registers() {
  cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccer_ = psc_ = rcr_ = bdtr_ = dcr_ = 0;
  arr_ = kArrReset;
  ccmr_ = {};
  ccr_ = {};
  psc_active_ = 0;
  arr_active_ = kArrReset;
  repetition_ = 0;
  ccr_active_ = {};
  anchor_time_ = scheduler_.now();
  anchor_count_ = 0;
  anchor_phase_ = 0;
  down_ = false;
  gate_open_ = false;
  ref_ = {};
  cmp_ = {};
  stage_.reset();
}

}  // namespace vboard
