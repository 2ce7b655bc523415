// The board pins as a value-change dump (VCD) for waveform viewers.
//
// Timescale 1 ps. No decimal unit holds the board's quantum (1/23 063 040 000 000 s,
// about 43 fs) exactly, so times are rounded down to the unit. 1 ps is the finest
// unit at which the whole 64-bit range of board time (about 9.2 days) still fits
// a viewer's 64-bit time stamp (1 fs would overflow after about 5 hours), and its
// error, under 1 ps, is 1/13 889 of a 72 MHz cycle. Rounding down keeps the order
// of changes; changes closer than 1 ps share one stamp.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/pin_level.h"

namespace vboard {

class VcdWriter : public PinObserver {
 public:
  // Writes the header at once, one 1-bit wire per pin in `pins`' order.
  // `date` goes into $date as given.
  VcdWriter(std::ostream& out, std::vector<PinId> pins, const std::string& date);

  // The first report of each pin at time 0 is its reset level, written under
  // $dumpvars (pins not reported by the first later change start as 'x').
  // Reports of pins not in the list, and reports after finish(), are ignored.
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

  // Ends the dump with a stamp at `end`, the end of the run, and flushes.
  void finish(SimTime end);

  static std::uint64_t to_picoseconds(SimTime t);

 private:
  void write_dumpvars();
  void write_value(std::size_t index, char value);

  std::ostream& out_;
  std::vector<PinId> pins_;
  std::vector<std::string> codes_;
  std::vector<char> values_;  // last written value per pin; 'x' before any
  std::vector<bool> reported_;
  std::size_t unreported_;
  bool dumped_ = false;
  bool finished_ = false;
  std::uint64_t stamp_ = 0;  // last written stamp, in ps
};

}  // namespace vboard
