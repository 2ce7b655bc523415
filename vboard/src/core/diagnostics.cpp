/*
 * Records each distinct report once, with its simulated time, and echoes it to stderr if asked.
 * The list holds at most kMaxReports + 1 entries, the last being a notice that it is full.
 */
#include "core/diagnostics.h"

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
  // Past the notice every report is ignored, whatever its kind.
  if (reports_.size() > kMaxReports) return;
  for (const Report& r : reports_) {
    if (r.kind == kind && r.message == message) return;
  }
  // The report that meets a full list is replaced by the notice. Duplicates have already returned,
  // so a repeat does not trigger it.
  if (reports_.size() == kMaxReports) {
    kind = Kind::Warning;
    message = std::to_string(kMaxReports) + " different reports: no more are kept or shown";
  }
  const SimTime now = clock_ ? clock_() : 0;
  if (echo_) {
    std::fprintf(stderr, "vboard: %s s: %s: %s\n", format_seconds(now).c_str(), kind_name(kind), message.c_str());
  }
  reports_.push_back(Report{now, kind, std::move(message)});
}

bool Diagnostics::any(Kind kind) const {
  for (const Report& r : reports_) {
    if (r.kind == kind) return true;
  }
  return false;
}

}  // namespace vboard
