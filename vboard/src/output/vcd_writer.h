// The board pins as a value-change dump (VCD) for waveform viewers.
//
// The timescale is a VCD unit from 1 ps to 1 s (1, 10 or 100 of ps, ns, us,
// ms, s); 1 ns by default, the resolution of the pin trace. Each change's time
// is rounded down to the unit, as the trace's nanoseconds are, so a stamp at
// 1 ns reads as the trace's time; rounding down keeps the order of changes,
// and changes within one unit share a stamp (the last value of a pin stands:
// a pulse shorter than the unit may vanish). 1 ps is the finest unit at which
// the whole 64-bit range of board time (about 9.2 days) still fits a viewer's
// 64-bit stamp. A sample-based viewer expands every unit of the run, so a
// coarser unit opens faster there. No $date: two identical runs give
// identical files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/pin_level.h"

namespace vboard {

// A VCD time unit: 1, 10 or 100 of ps, ns, us, ms or s.
struct VcdTimescale {
  std::uint64_t picoseconds = 1000;  // one unit of the dump
  std::string text = "1ns";          // as written in $timescale
};

class VcdWriter : public PinObserver {
 public:
  using Timescale = VcdTimescale;
  // "1ns", "10us", "100ps", ...; nullopt for anything else.
  static std::optional<Timescale> parse_timescale(std::string_view text);

  // Writes the header at once, one 1-bit wire per pin in `pins`' order.
  VcdWriter(std::ostream& out, std::vector<PinId> pins, Timescale timescale = {});

  // The first report of each pin at time 0 is its reset level, written under
  // $dumpvars (pins not reported by the first later change start as 'x').
  // Reports of pins not in the list, and reports after finish(), are ignored.
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

  // Ends the dump with a stamp at `end`, the end of the run, and flushes.
  void finish(SimTime end);

  static std::uint64_t to_picoseconds(SimTime t);
  // The stamp of `t`: rounded down to the timescale's unit.
  std::uint64_t stamp_of(SimTime t) const;

 private:
  void write_dumpvars();
  // Writes to the stream's buffer directly (a PWM pin changes thousands of
  // times a simulated second); a short write marks the stream bad.
  void put(const char* text, std::size_t length);

  static constexpr std::size_t kPorts = 8;
  static constexpr std::int16_t kNotListed = -1;

  std::ostream& out_;
  std::vector<PinId> pins_;
  Timescale timescale_;
  std::vector<std::string> codes_;
  std::array<std::int16_t, kPorts * 16> index_;  // port * 16 + pin -> place in pins_, or kNotListed
  std::vector<char> values_;  // last written value per pin; 'x' before any
  std::vector<bool> reported_;
  std::size_t unreported_;
  bool dumped_ = false;
  bool finished_ = false;
  std::uint64_t stamp_ = 0;  // last written stamp, in units of the timescale
  SimTime stamped_time_ = 0;  // a time whose stamp is stamp_ (changes come in runs at one instant)
};

}  // namespace vboard
