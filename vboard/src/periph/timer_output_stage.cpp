/*
 * Turns each channel's reference into the levels driven on its outputs. The decision itself is
 * stateless: register bits and signals go in, driven levels or "not driven" come out. What depends
 * on time lives in the class as generator levels, pending rise times and the end of the off state.
 * Reference changes and a cleared main enable schedule these, the earliest is reported as the next
 * edge, and edges_at carries it out. Reading the outputs takes no time argument, so edges already
 * due must be carried out first.
 */
#include "periph/timer_output_stage.h"

#include <algorithm>

#include "bus/register_access.h"
#include "periph/timer_registers.h"

namespace vboard::tim {

PairOutput complementary_output(const OutputControl& c, const ChannelSignals& s) {
  PairOutput o;
  if (c.moe) {
    if (c.e && c.ne) {
      // During a dead time both generator signals are false, so each pin sits at its own polarity
      // bit, its inactive level.
      o.oc = AltOutput{true, s.dt_oc != c.p};
      o.ocn = AltOutput{true, s.dt_ocn != c.np};
    } else if (c.e) {
      o.oc = AltOutput{true, s.ref != c.p};
      if (c.ossr) o.ocn = AltOutput{true, c.np};
    } else if (c.ne) {
      o.ocn = AltOutput{true, s.ref != c.np};
      if (c.ossr) o.oc = AltOutput{true, c.p};
    }
  } else if (c.ossi && (c.e || c.ne)) {
    // Idle levels are not xored with polarity: with p = 1 and ois = 0 the pin is high for the dead
    // time, then low.
    o.oc = AltOutput{true, s.off_pending ? c.p : c.ois};
    o.ocn = AltOutput{true, s.off_pending ? c.np : c.oisn};
  }
  return o;
}

AltOutput advanced_single_output(const OutputControl& c, const ChannelSignals& s) {
  OutputControl single = c;
  single.ne = single.np = single.oisn = false;
  return complementary_output(single, s).oc;
}

void OutputStage::reset() {
  ++changes_;
  dt_oc_ = {false, false, false};
  dt_ocn_ = {true, true, true};  // complement of a low reference
  dt_oc_rise_ = {kNever, kNever, kNever};
  dt_ocn_rise_ = {kNever, kNever, kNever};
  off_pending_ = false;
  off_until_ = kNever;
}

// With a dead time of 10, a rise at 100 drops OCxN at once and plans OCx for 110; a fall at 105
// cancels that and plans OCxN for 115.
void OutputStage::reference_changed(unsigned ch, bool level, SimTime when, SimDuration dead_time) {
  if (!advanced_ || ch >= kPairs) return;
  ++changes_;
  // The output that falls falls at once, and a rise of it still delayed is off.
  if (level) {
    dt_ocn_[ch] = false;
    dt_ocn_rise_[ch] = kNever;
    if (dead_time == 0) dt_oc_[ch] = true;
    else dt_oc_rise_[ch] = when + dead_time;
  } else {
    dt_oc_[ch] = false;
    dt_oc_rise_[ch] = kNever;
    if (dead_time == 0) dt_ocn_[ch] = true;
    else dt_ocn_rise_[ch] = when + dead_time;
  }
}

void OutputStage::main_output_disabled(SimTime when, SimDuration dead_time) {
  ++changes_;
  off_pending_ = dead_time != 0;
  off_until_ = dead_time != 0 ? when + dead_time : kNever;
}

SimTime OutputStage::next_delayed_edge() const {
  SimTime e = off_pending_ ? off_until_ : kNever;
  for (unsigned i = 0; i < kPairs; ++i) e = std::min({e, dt_oc_rise_[i], dt_ocn_rise_[i]});
  return e;
}

// Times are matched exactly, so the caller must stop at each next_edge(); an edge passed over
// would stay pending.
void OutputStage::edges_at(SimTime when) {
  ++changes_;
  for (unsigned i = 0; i < kPairs; ++i) {
    if (dt_oc_rise_[i] == when) {
      dt_oc_[i] = true;
      dt_oc_rise_[i] = kNever;
    }
    if (dt_ocn_rise_[i] == when) {
      dt_ocn_[i] = true;
      dt_ocn_rise_[i] = kNever;
    }
  }
  if (off_pending_ && off_until_ == when) off_pending_ = false;
}

std::array<AltOutput, OutputStage::kOutputs> OutputStage::outputs(const std::array<bool, kChannels>& refs,
                                                                  std::uint32_t ccer, std::uint32_t cr2,
                                                                  std::uint32_t bdtr) const {
  std::array<AltOutput, kOutputs> o{};
  for (unsigned ch = 0; ch < kChannels; ++ch) channel_outputs(ch, refs[ch], ccer, cr2, bdtr, o);
  return o;
}

unsigned OutputStage::advanced_channel_outputs(unsigned ch, bool ref, std::uint32_t ccer, std::uint32_t cr2,
                                               std::uint32_t bdtr, std::array<AltOutput, kOutputs>& o) const {
  const bool e = bit(ccer, 4 * ch + kCcE), p = bit(ccer, 4 * ch + kCcP);
  OutputControl c;
  c.e = e;
  c.p = p;
  c.ois = bit(cr2, kOisShift + 2 * ch);
  c.moe = (bdtr & kMoe) != 0;
  c.ossr = (bdtr & kOssr) != 0;
  c.ossi = (bdtr & kOssi) != 0;
  ChannelSignals s;
  s.ref = ref;
  s.off_pending = off_pending_;
  if (ch >= kPairs) {
    o[ch] = advanced_single_output(c, s);
    return 1u << ch;
  }
  c.ne = bit(ccer, 4 * ch + kCcNE);
  c.np = bit(ccer, 4 * ch + kCcNP);
  c.oisn = bit(cr2, kOisShift + 2 * ch + 1);
  s.dt_oc = dt_oc_[ch];
  s.dt_ocn = dt_ocn_[ch];
  const PairOutput pair = complementary_output(c, s);
  o[ch] = pair.oc;
  o[kChannels + ch] = pair.ocn;
  // Channel index 1 gives bits 1 and 5, 0x22.
  return 1u << ch | 1u << (kChannels + ch);
}

void OutputStage::route(unsigned output, std::optional<PinId> pin) {
  pins_[output] = pin;
  // Rebuilt from all routes, because another output may still use the port this one leaves.
  routed_ports_ = 0;
  for (const auto& routed : pins_)
    if (routed) routed_ports_ = static_cast<std::uint8_t>(routed_ports_ | (1u << routed->port));
}

}  // namespace vboard::tim
