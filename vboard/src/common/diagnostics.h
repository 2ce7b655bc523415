// Messages the board reports about the program: accesses to unmodelled or
// unclocked hardware, faults, a program stuck in a fault handler. Kept as a list
// for tests and printed to standard error by the command.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "time/sim_time.h"

namespace vboard {

class Diagnostics {
 public:
  enum class Kind { Unmodelled, ClockOff, BusFault, Stuck, Warning };
  struct Report {
    SimTime time;
    Kind kind;
    std::string message;
  };

  using Clock = std::function<SimTime()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  void set_echo(bool echo) { echo_ = echo; }  // print each new report to stderr

  // Records a report. Identical messages are kept once, so a loop hammering one
  // register does not flood the output; after kMaxReports different ones a
  // last report says so and the rest are dropped (counted in its message), so
  // a program walking through unmodelled addresses cannot grow the list
  // without end. A Stuck report, which decides the run's end and status, is
  // never dropped.
  static constexpr std::size_t kMaxReports = 500;
  void report(Kind kind, std::string message);
  const std::vector<Report>& reports() const { return reports_; }
  bool any(Kind kind) const;
  // Reports dropped by the cap; the cap's report (the last but Stuck ones)
  // says how many.
  std::size_t dropped() const { return dropped_; }
  // "500 different reports: 12 more dropped", empty before the cap.
  std::string cap_message() const;

 private:
  Clock clock_;
  bool echo_ = false;
  std::vector<Report> reports_;
  std::size_t capped_ = 0;  // capped: the cap report's index + 1
  std::size_t dropped_ = 0;
};

}  // namespace vboard
