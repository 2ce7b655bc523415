// calendar_clock and its test images on the board with the display's screen
// recorded, and the things a test does to the board from outside: a pending
// RTC interrupt, the RTC counter set, the watch crystal stopped.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "parts/hd44780_module.h"
#include "program_run.h"

namespace vboard::testing {

struct Shown {
  SimTime time;
  std::array<std::string, 2> rows;
};

// Every screen the display showed, from power-up on.
class ScreenLog {
 public:
  void add(const Hd44780Screen& screen, SimTime when) { shown_.push_back({when, screen.rows}); }
  // The screens shown for at least `span` (the last one always), in order:
  // what a person sees, without the character-by-character updates between.
  std::vector<Shown> lasting(SimDuration span) const;
  // The screen at `t`; null before power-up.
  const Shown* at(SimTime t) const;

 private:
  std::vector<Shown> shown_;
};

class ClockRun {
 public:
  explicit ClockRun(BoardOptions options = {}, const std::string& image = "calendar_clock",
                    bool test_image = false);
  ~ClockRun();

  void run_until(SimTime t) { program.run_until(t); }
  Hd44780Module& display();
  // Falling edges of EN (PC10) with RW (PC11) low in [from, to): the instants
  // the controller takes a nibble written to it.
  std::vector<SimTime> enable_falls(SimTime from, SimTime to) const;
  // The board's warnings about the display's bus.
  std::vector<std::string> display_warnings();

  // NVIC ISPR: the RTC global interrupt pending now.
  void pend_rtc_interrupt();
  // The RTC counter set now, through configuration mode, as a debugger would.
  void set_rtc_counter(std::uint32_t value);
  // LSEON cleared now: RTCCLK stops.
  void stop_watch_crystal();

  ProgramRun program;
  ScreenLog log;
  std::vector<Hd44780Write> display_writes;  // every byte the display's controller took

 private:
  class PortTrace;
  std::unique_ptr<PortTrace> port_c_;
};

}  // namespace vboard::testing
