// A timer's output stage: from each channel's reference OCxREF to the levels
// of OCx and OCxN at the pins. Polarity CCxP/CCxNP and the enables CCxE/CCxNE
// on every timer; on the advanced timer also the dead-time generator of each
// complementary pair, the main output enable MOE with the off-state
// selections OSSR/OSSI and the idle levels OISx/OISxN; and which pin each
// output is routed to. A value: the timer owns one and asks it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bus/register_access.h"
#include "common/pin_level.h"
#include "periph/gpio.h"
#include "periph/timer_registers.h"
#include "time/sim_time.h"

namespace vboard::tim {

// The output control bits of one channel.
struct OutputControl {
  bool e = false, ne = false;      // CCER CCxE, CCxNE
  bool p = false, np = false;      // CCER CCxP, CCxNP
  bool ois = false, oisn = false;  // CR2 OISx, OISxN
  bool moe = false, ossr = false, ossi = false;  // BDTR
};

// One channel's signals before the output control: OCxREF, the dead-time
// generator's outputs (active-sense, OCxREF's rising edge delayed on OCx, its
// falling edge on OCxN), and whether MOE was cleared less than a dead time ago.
struct ChannelSignals {
  bool ref = false;
  bool dt_oc = false, dt_ocn = true;
  bool off_pending = false;
};

struct PairOutput {
  AltOutput oc, ocn;
  bool operator==(const PairOutput&) const = default;
};

// The reference manual's table of output control bits for complementary
// channels with break. With MOE: both enabled, the dead-time generator's
// outputs with their polarities; one enabled, it follows OCxREF xor its
// polarity (OCxN alone is not inverted) and, with OSSR, the other is driven
// at its inactive level. Without MOE, with OSSI and either enabled: both at
// their inactive levels for a dead time, then at their idle levels. Anything
// else leaves the pin to the port ("not driven").
PairOutput complementary_output(const OutputControl& c, const ChannelSignals& s);

// A channel without a complementary output on an advanced timer: the row of
// the table above with CCxNE = 0, OCxN not existing.
AltOutput advanced_single_output(const OutputControl& c, const ChannelSignals& s);

// A general-purpose timer's OCx: OCxREF xor CCxP while CCxE.
constexpr AltOutput general_output(bool e, bool p, bool ref) { return e ? AltOutput{true, ref != p} : AltOutput{}; }

class OutputStage {
 public:
  static constexpr unsigned kChannels = 4, kPairs = 3;
  static constexpr unsigned kOutputs = 7;  // OC1..OC4, OC1N..OC3N

  explicit OutputStage(bool advanced = false) : advanced_(advanced) {}

  // References low, generators settled on them, MOE's off state over.
  void reset();

  // OCxREF of channel `ch` is now `level`: the pair's dead-time generator
  // drops one output at once and raises the other `dead_time` later (at once
  // without). A pulse shorter than the dead time does not appear.
  void reference_changed(unsigned ch, bool level, SimTime when, SimDuration dead_time);
  // MOE has just been cleared / set.
  void main_output_disabled(SimTime when, SimDuration dead_time);
  void main_output_enabled() { ++changes_, off_pending_ = false, off_until_ = kNever; }
  // The next delayed change (a generator's rising edge, the end of MOE's off
  // state), kNever for none; edges_at takes the ones due at `when`.
  SimTime next_edge() const { return advanced_ ? next_delayed_edge() : kNever; }
  void edges_at(SimTime when);
  // Whether a pair's generator outputs are OCxREF and its complement, as they
  // settle when nothing is delayed.
  bool settled(unsigned ch, bool ref) const { return ch >= kPairs || (dt_oc_[ch] == ref && dt_ocn_[ch] != ref); }

  // OCx (index ch) and OCxN (index 4 + ch) for the references `refs` and
  // the registers CCER, CR2 and BDTR.
  std::array<AltOutput, kOutputs> outputs(const std::array<bool, kChannels>& refs, std::uint32_t ccer,
                                          std::uint32_t cr2, std::uint32_t bdtr) const;
  // The same for channel `ch` alone: its OCx, and OCxN where it has one, into
  // `o`; the bits of the outputs it wrote.
  unsigned channel_outputs(unsigned ch, bool ref, std::uint32_t ccer, std::uint32_t cr2, std::uint32_t bdtr,
                           std::array<AltOutput, kOutputs>& o) const {
    if (advanced_) return advanced_channel_outputs(ch, ref, ccer, cr2, bdtr, o);
    o[ch] = general_output(bit(ccer, 4 * ch + kCcE), bit(ccer, 4 * ch + kCcP), ref);
    return 1u << ch;
  }
  // Counts the changes of state besides the references themselves (delayed
  // edges, MOE's off state, a pair's generator, a reset): while it and the
  // registers stay the same, a channel's outputs change only with its reference.
  std::uint32_t changes() const { return changes_; }

  // The outputs the timer has: OC1N..OC3N exist on the advanced timer only
  // (outputs() leaves them undriven on a general-purpose timer).
  unsigned outputs_present() const { return advanced_ ? kOutputs : kChannels; }

  // Pin routing of each output (AFIO decides), and the ports any is routed to.
  const std::optional<PinId>& pin(unsigned output) const { return pins_[output]; }
  void route(unsigned output, std::optional<PinId> pin);
  std::uint8_t routed_ports() const { return routed_ports_; }

 private:
  SimTime next_delayed_edge() const;
  unsigned advanced_channel_outputs(unsigned ch, bool ref, std::uint32_t ccer, std::uint32_t cr2,
                                    std::uint32_t bdtr, std::array<AltOutput, kOutputs>& o) const;
  bool advanced_;
  std::array<bool, kPairs> dt_oc_{false, false, false}, dt_ocn_{true, true, true};
  std::array<SimTime, kPairs> dt_oc_rise_{kNever, kNever, kNever}, dt_ocn_rise_{kNever, kNever, kNever};
  bool off_pending_ = false;  // MOE cleared with OSSI: inactive levels until off_until_, idle levels after
  SimTime off_until_ = kNever;
  std::array<std::optional<PinId>, kOutputs> pins_{};
  std::uint8_t routed_ports_ = 0;  // bit n: an output is routed to port n
  std::uint32_t changes_ = 0;
};

}  // namespace vboard::tim
