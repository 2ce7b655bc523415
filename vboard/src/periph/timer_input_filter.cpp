// Timer input filter: runs of equal samples computed from edge times.
#include "periph/timer_input_filter.h"

namespace vboard::tim {

void InputFilter::reset(bool level) {
  in_ = out_ = level;
  run_ = broken_ = false;
}

void InputFilter::configure(SimTime origin, SimDuration period, unsigned samples, SimTime now) {
  if (origin == origin_ && period == period_ && samples == samples_) return;
  origin_ = origin;
  period_ = period;
  samples_ = samples == 0 ? 1 : samples;
  broken_ = false;
  run_ = in_ != out_ && period_ != 0;
  if (run_) run_start_ = first_sample_after(now);
}

std::uint64_t InputFilter::first_sample_after(SimTime t) const {
  return t < origin_ ? 0 : (t - origin_) / period_ + 1;
}

void InputFilter::input(bool level, SimTime when) {
  if (level == in_) return;
  in_ = level;
  if (period_ == 0) {  // no samples are taken: the run starts when the clock does
    run_ = false;
    broken_ = false;
    return;
  }
  const std::uint64_t m = first_sample_after(when);
  if (level != out_) {
    // Back before any sample saw the blip: the interrupted run goes on.
    if (!(broken_ && break_at_ == m)) run_start_ = m;
    run_ = true;
    broken_ = false;
  } else if (run_) {
    run_ = false;
    broken_ = true;
    break_at_ = m;
  }
}

SimTime InputFilter::pending() const { return run_ ? sample_time(run_start_ + samples_ - 1) : kNever; }

bool InputFilter::settle(SimTime t) {
  if (!run_ || pending() > t) return false;
  out_ = in_;
  run_ = false;
  broken_ = false;
  return true;
}

}  // namespace vboard::tim
