/*
 * Keeps a list of distinct reports, stamps each with the simulated time and optionally echoes it
 * to stderr. Once the list is full, one extra entry stands for all that is dropped and its text is
 * rewritten as the count grows.
 */
#include "common/diagnostics.h"

#include <cstdio>
#include <string>

namespace vboard {

namespace {
const char* kind_name(Diagnostics::Kind kind) {
  switch (kind) {
    case Diagnostics::Kind::Unmodelled: return "unmodelled";
    case Diagnostics::Kind::ClockOff: return "clock off";
    case Diagnostics::Kind::BusFault: return "bus fault";
    case Diagnostics::Kind::Stuck: return "stuck";
    case Diagnostics::Kind::Warning: return "warning";
  }
  return "?";
}
}  // namespace

void Diagnostics::report(Kind kind, std::string message) {
  for (const Report& r : reports_) {
    if (r.kind == kind && r.message == message) return;
  }
  // The first drop closes the list for good, except to Stuck reports, which may follow the cap
  // entry.
  const bool keep = kind == Kind::Stuck || (capped_ == 0 && reports_.size() < kMaxReports);
  const SimTime now = clock_ ? clock_() : 0;
  if (!keep) {
    ++dropped_;
    if (capped_ != 0) {
      // The cap entry is found by index, since Stuck reports may have been added after it.
      reports_[capped_ - 1].message = cap_message();
      return;
    }
    // Index plus 1, so that 0 can mean not capped.
    capped_ = reports_.size() + 1;
    reports_.push_back(Report{now, Kind::Warning, cap_message()});
    if (echo_) {
      std::fprintf(stderr, "vboard: %s s: %s: %zu different reports: the rest are dropped, counted in the summary\n",
                   format_seconds(now).c_str(), kind_name(Kind::Warning), kMaxReports);
    }
    return;
  }
  if (echo_) {
    std::fprintf(stderr, "vboard: %s s: %s: %s\n", format_seconds(now).c_str(), kind_name(kind), message.c_str());
  }
  reports_.push_back(Report{now, kind, std::move(message)});
}

std::string Diagnostics::cap_message() const {
  if (dropped_ == 0) return "";
  return std::to_string(kMaxReports) + " different reports: " + std::to_string(dropped_) + " more dropped";
}

bool Diagnostics::any(Kind kind) const {
  for (const Report& r : reports_) {
    if (r.kind == kind) return true;
  }
  return false;
}

}  // namespace vboard
