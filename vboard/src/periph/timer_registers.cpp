// Timer register side effects, on the register tables of timer_registers.h:
// what CR1 and CNT show, the DMAR window, the buffered registers, the
// counter re-anchored before a change that moves it, break keeping BIF set,
// and reports for modes the model does not implement.
#include "bus/register_access.h"
#include "common/diagnostics.h"
#include "periph/timer.h"

namespace vboard {

using namespace tim;

// Outside a DMA burst, DMAR reaches the register DCR DBA points at; pointing
// at itself it reads 0 and ignores writes.
std::optional<std::uint32_t> Timer::dmar_target(std::uint32_t offset) const {
  if ((offset & ~3u) != kDmar) return offset;
  const std::uint32_t target = 4 * (stored(kDcr) & 0x1F);
  if (target == kDmar) return std::nullopt;
  return target | (offset & 3u);
}

// A read or a peek: the counter brought up to now, the DMAR window resolved.
template <typename Access>
std::uint32_t Timer::access_at_now(std::uint32_t offset, Access access) {
  advance_to(scheduler_.now());
  const std::optional<std::uint32_t> target = dmar_target(offset);
  const std::uint32_t value = target ? access(*target) : 0;
  reschedule();
  return value;
}

std::uint32_t Timer::read(std::uint32_t offset, unsigned size) {
  return access_at_now(offset, [&](std::uint32_t at) { return RegisterBlock::read(at, size); });
}

std::uint32_t Timer::peek(std::uint32_t offset, unsigned size) {
  return access_at_now(offset, [&](std::uint32_t at) { return RegisterBlock::peek(at, size); });
}

void Timer::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  advance_to(scheduler_.now());
  const std::optional<std::uint32_t> target = dmar_target(offset);
  if (!target) return;
  RegisterBlock::write(*target, value, size);
  after_access();
}

bool Timer::read_depends_on_time(std::uint32_t offset) const {
  const std::optional<std::uint32_t> target = dmar_target(offset);
  return target && (*target & ~3u) == kCnt && counting_internally();
}

std::uint32_t Timer::live_value(const RegisterRow& reg) const {
  switch (reg.offset) {
    case kCr1: return centre_aligned() ? (cr1_ & ~kDir) | (down_ ? kDir : 0) : cr1_;
    case kCnt: return current_count(scheduler_.now());
    default: return reg.reset;
  }
}

// Before the store: a change that moves the counter or its compare results
// re-anchors it first, under the old settings.
bool Timer::accept_write(const RegisterRow& reg, const RegisterWrite& access) {
  (void)access;
  const SimTime now = scheduler_.now();
  switch (reg.offset) {
    case kSmcr: reanchor(now); break;
    case kCcmr1:
    case kCcmr2:
      reanchor(now);
      refresh_levels(now);  // comparison results up to date under the old modes
      break;
    default: break;
  }
  return true;
}

void Timer::on_write(const RegisterRow& reg, const RegisterUpdate& update) {
  switch (reg.offset) {
    case kCr1: write_cr1(update.after); break;
    case kCr2: report_cr2(update.after); break;
    case kSmcr: report_smcr(update.after); break;
    case kDier:
      if (update.after & kDierDmaMask) report_unmodelled("DMA requests (DIER) are not modelled");
      break;
    case kSr: write_sr(update.before); break;
    case kEgr: write_egr(update.access.ones() & reg.write_only); break;
    case kCcmr1: case kCcmr2: write_ccmr((reg.offset - kCcmr1) / 4, update.before); break;
    case kCcer: report_capture(capturing_channels(update.before, stored(kCcmr1), stored(kCcmr2))); break;
    case kCnt: write_cnt(update.after); break;
    case kArr: write_arr(); break;
    case kCcr1: case kCcr2: case kCcr3: case kCcr4: write_ccr((reg.offset - kCcr1) / 4); break;
    case kBdtr: write_bdtr(update.before, update.after); break;
    default: break;  // PSC and RCR are buffered: they take effect at the next update event
  }
}

void Timer::write_cr1(std::uint32_t value) {
  const bool centre = (value & kCmsMask) != 0;
  if ((value & kCkdMask) == kCkdMask) report_warning("reserved clock division CR1 CKD = 11");
  if (centre && !centre_aligned() && (cr1_ & kCen))
    report_warning("switching from edge- to centre-aligned counting while the counter runs (CR1 CMS with CEN)");
  reanchor(scheduler_.now());
  // Centre-aligned, the direction belongs to the hardware and DIR is read-only.
  if (centre) {
    cr1_ = value & ~kDir;
    if (down_ && anchor_count_ == 0) down_ = false;
  } else {
    cr1_ = value;
    down_ = (value & kDir) != 0;
  }
  if (!(cr1_ & kArpe)) arr_active_ = stored(kArr);  // without ARPE the auto-reload register is not buffered
}

void Timer::report_cr2(std::uint32_t value) const {
  if (value & kCcpc) report_unmodelled("preloaded capture/compare control (CR2 CCPC) is not modelled");
  if (value & kMmsMask) report_unmodelled("master mode trigger output (CR2 MMS) is not modelled");
  if (value & kTi1s) report_unmodelled("TI1 XOR input (CR2 TI1S) is not modelled");
  if (value & kCcds) report_unmodelled("DMA request selection (CR2 CCDS) is not modelled");
}

void Timer::report_smcr(std::uint32_t value) const {
  const auto mode = static_cast<SlaveMode>(value & kSmsMask);
  const auto trigger = static_cast<TriggerInput>((value & kTsMask) >> kTsShift);
  if (mode >= SlaveMode::Encoder1 && mode <= SlaveMode::Encoder3)
    report_unmodelled("encoder mode (SMCR SMS = 1..3) is not modelled");
  if (mode >= SlaveMode::Reset && trigger <= TriggerInput::Itr3)
    report_unmodelled("internal trigger ITR" + std::to_string(static_cast<unsigned>(trigger)) +
                      " (SMCR TS) is not modelled");
  if (mode == SlaveMode::Gated && trigger == TriggerInput::Ti1fEd)
    report_unmodelled("gated mode on TI1F_ED (SMCR SMS = 101, TS = 100) is not modelled");
  if ((value & kEce) && mode == SlaveMode::ExternalClock1 && trigger != TriggerInput::Etrf)
    report_unmodelled("external clock modes 1 and 2 on different inputs (SMCR ECE with SMS = 111) is not modelled");
  if (value & kMsm) report_unmodelled("master/slave mode (SMCR MSM) is not modelled");
}

// Status flags clear on writing 0 and ignore writing 1 (the row); BIF stays
// set while the break input is active. The anchor moves to now, so that a
// match passed while its flag was set is not taken up again: a cleared flag
// is set again only by a new match.
void Timer::write_sr(std::uint32_t before) {
  if (break_input_active()) set_bits(kSr, before & kBreak);
  reanchor(scheduler_.now());
}

void Timer::write_egr(std::uint32_t ones) {
  const SimTime now = scheduler_.now();
  if (ones & kUpdate) reinitialise(now, true);
  set_bits(kSr, ones & (kCcAll | kTrigger | kCom));
  if (ones & kBreak) trigger_break(now);
}

void Timer::write_ccmr(unsigned index, std::uint32_t before) {
  copy_channel_modes();
  const std::uint32_t value = stored(kCcmr1 + 4 * index);
  for (unsigned half = 0; half < 2; ++half) {
    const std::uint32_t c = field(value, 8 * half, 8);
    const unsigned channel = 2 * index + half + 1;
    if ((c & 3u) == 0 && (c & 0x80u))
      report_unmodelled("output compare clear on channel " + std::to_string(channel) + " (CCMR OCxCE) is not modelled");
  }
  const SimTime now = scheduler_.now();
  for (unsigned ch = 2 * index; ch < 2 * index + 2; ++ch)
    if (!preload(ch)) ccr_active_[ch] = stored(kCcr1 + 4 * ch);  // without OCxPE the compare register is not buffered
  refresh_levels(now);
  // A PWM reference follows a mode change at once only coming from frozen;
  // otherwise it keeps its level until the comparison result changes.
  for (unsigned ch = 2 * index; ch < 2 * index + 2; ++ch) {
    const OcMode mode = oc_mode(ch);
    const auto was = static_cast<OcMode>(field(before, 8 * (ch % 2) + 4, 3));
    if (is_output(ch) && was == OcMode::Frozen && (mode == OcMode::Pwm1 || mode == OcMode::Pwm2))
      set_reference(ch, mode == OcMode::Pwm1 ? cmp_[ch] : !cmp_[ch], now);
  }
  report_capture(capturing_channels(stored(kCcer), index == 0 ? before : stored(kCcmr1),
                                    index == 1 ? before : stored(kCcmr2)));
}

// A channel set up as an input feeds its filtered signal to the slave-mode
// controller; capturing into CCRx (CCxS != 00 with CCxE) is not modelled.
unsigned Timer::capturing_channels(std::uint32_t ccer, std::uint32_t ccmr1, std::uint32_t ccmr2) {
  unsigned mask = 0;
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (field(ch < 2 ? ccmr1 : ccmr2, 8 * (ch % 2), 2) != 0 && bit(ccer, 4 * ch + kCcE)) mask |= 1u << ch;
  return mask;
}

void Timer::report_capture(unsigned before) {
  const unsigned started = capturing_channels(stored(kCcer), stored(kCcmr1), stored(kCcmr2)) & ~before;
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (bit(started, ch))
      report_unmodelled("input capture on channel " + std::to_string(ch + 1) + " (CCxS with CCxE) is not modelled");
}

void Timer::write_cnt(std::uint32_t value) {
  const SimTime now = scheduler_.now();
  reanchor(now);
  anchor_count_ = value;  // the prescaler counter keeps its phase
  if (centre_aligned() && down_ && value == 0) down_ = false;
  refresh_levels(now);
}

void Timer::write_arr() {
  if (cr1_ & kArpe) return;  // buffered: loaded at the next update event
  reanchor(scheduler_.now());
  arr_active_ = stored(kArr);
}

void Timer::write_ccr(unsigned channel) {
  if (preload(channel)) return;  // OCxPE: the active register loads at the next update event
  const SimTime now = scheduler_.now();
  reanchor(now);
  ccr_active_[channel] = stored(kCcr1 + 4 * channel);
  refresh_levels(now);
}

void Timer::write_bdtr(std::uint32_t before, std::uint32_t after) {
  if (after & kLockMask) report_unmodelled("register lock (BDTR LOCK) is not modelled");
  const SimTime now = scheduler_.now();
  if ((before & kMoe) && !(after & kMoe)) main_output_disabled(now, before);  // the dead time written before
  if (after & kMoe) stage_.main_output_enabled();
  // An active break input keeps MOE cleared whatever software writes.
  if (break_input_active()) trigger_break(now);
}

void Timer::reset_state() {
  reset_registers();
  copy_channel_modes();
  cr1_ = 0;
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
