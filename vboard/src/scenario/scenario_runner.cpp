/*
 * Plays a list of steps against a board as a chain of scheduler events. advance() runs the steps
 * that are due and schedules an event for the next one ahead, which runs its step and calls
 * advance() again. A wait, a reset or an expectation at one instant suspends the chain through
 * waiting_, resetting_ or checking_, until the event that ends it resumes the steps. Pin and
 * screen changes arrive through observers, which fill the open windows and end a wait. Each piece
 * of pending work adds one to outstanding_ and gives it back through done_with_one(), which ends
 * the run once nothing is left.
 */
#include "scenario/scenario_runner.h"

#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "board/chip.h"
#include "output/lcd_view.h"
#include "parts/hd44780_module.h"

namespace vboard {
namespace {

// "2 s", "1.5 s", "0.000123 s": seconds without trailing zeros.
std::string secs(SimTime t) {
  std::string s = format_seconds(t);
  while (s.back() == '0') s.pop_back();
  // A whole number of seconds is left as "2." by the loop above, so the point goes too.
  if (s.back() == '.') s.pop_back();
  return s + " s";
}

// "50 us", "1.002 s", "694.444 us": a span in the largest unit it has one of.
std::string span_text(SimDuration d) {
  const std::uint64_t ns = to_nanoseconds(d);
  const struct {
    std::uint64_t ns;
    const char* unit;
  } units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "us"}, {1, "ns"}};
  // The units run from largest to smallest, so the first that fits is taken. The last entry takes
  // whatever remains, zero included.
  for (const auto& u : units)
    if (ns >= u.ns || u.ns == 1) {
      std::string whole = std::to_string(ns / u.ns);
      // Adding the unit puts a 1 before the remainder, which keeps its leading zeros until substr
      // drops the 1. For 1'002'000'000 ns the remainder 2'000'000 becomes "1002000000", then
      // "002000000", and the result is "1.002 s".
      std::string frac = std::to_string(ns % u.ns + u.ns).substr(1);  // leading zeros kept
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      return whole + (frac.empty() ? "" : "." + frac) + " " + u.unit;
    }
  return "0 ns";
}

std::string level_text(PinLevel l) { return std::string(1, pin_level_char(l)); }
std::string quoted(const std::string& t) { return "\"" + t + "\""; }

}  // namespace

// An expectation over (from, to]: the pin's level at the start, after every
// change at that instant, and its changes after it.
struct ScenarioRunner::Window {
  const Step* step;
  SimTime from, to;
  PinLevel start_level;
  std::vector<std::pair<SimTime, PinLevel>> changes;
};

ScenarioRunner::ScenarioRunner(Board& board, const Scenario& scenario, BounceSettings bounce)
    : board_(board), scenario_(scenario), bouncer_(bounce) {
  board_.add_pin_observer(*this);
  if (Hd44780Module* display = board_.display())
    display->add_screen_observer([this](const Hd44780Screen&, SimTime t) { on_screen_change(t); });
  // One time-out event serves every wait: execute() arms it and check_wait() disarms it when the
  // state comes first.
  wait_deadline_ = board_.chip().scheduler.create([this](SimTime) {
    if (!waiting_) return;
    const Step& s = *waiting_;
    // Cleared before done_with_one(), which does not finish the run while a wait is set.
    waiting_ = nullptr;
    std::string seen;
    holds_now(s.condition, seen);
    fail(s, "waited " + span_text(s.length) + " for " + describe(s.condition) + " " + display_text(s.condition) +
                ", saw " + seen + "; the steps after it were not run");
    stopped_ = true;
    // No step runs during a wait, so time_ is still the instant the wait began. Open windows and
    // holds run to their end before the scenario finishes.
    done_with_one(time_ + s.length);
  });
  board_.chip().on_system_reset([this] {
    // A reset that no step asked for does not move the steps on.
    if (!resetting_) return;
    resetting_ = false;
    // This event takes over the count the reset step added, so outstanding_ is not raised again.
    schedule(time_, [this] {
      advance();
      done_with_one(time_);  // the reset's
    });
  });
  // Counting the start as one piece of work lets a scenario without steps finish too, at time 0.
  ++outstanding_;
  schedule(0, [this] { advance(); done_with_one(0); });
}

ScenarioRunner::~ScenarioRunner() = default;

// Does not touch outstanding_: the caller raises it first, or hands over a count already held,
// when the action ends in done_with_one().
void ScenarioRunner::schedule(SimTime at, std::function<void()> action) {
  Scheduler& scheduler = board_.chip().scheduler;
  const auto id = scheduler.create([action = std::move(action)](SimTime) { action(); });
  scheduler.arm(id, at);
}

// Work can be reported a tick after the instant it belongs to, so `at` is that instant and the
// latest one becomes the finish time. After a time-out the steps left over no longer hold up the
// end.
void ScenarioRunner::done_with_one(SimTime at) {
  --outstanding_;
  last_end_ = std::max(last_end_, at);
  if (finished_ || outstanding_ != 0 || (!stopped_ && next_ < scenario_.steps.size()) || waiting_ || resetting_ ||
      checking_)
    return;
  finished_ = true;
  finished_at_ = last_end_;
  if (on_finish_) on_finish_(finished_at_);
  board_.chip().cpu.request_halt();
}

// Runs the steps due now, one after another, and schedules the next one that
// lies ahead; a wait that is not yet met suspends the steps.
void ScenarioRunner::advance() {
  while (!stopped_ && !waiting_ && !resetting_ && !checking_ && next_ < scenario_.steps.size()) {
    const Step& s = scenario_.steps[next_];
    SimTime due = s.at ? *s.at : time_ + s.after;
    // A step with a fixed `at` can be overtaken by a wait. It counts as a failure but still runs,
    // at the time reached.
    if (due < time_) {
      fail(s, "due at " + secs(due) + ", but the wait before it ended at " + secs(time_) + "; run then");
      due = time_;
    }
    if (due > board_.now()) {
      ++outstanding_;
      schedule(due, [this, due] {
        time_ = due;
        // next_ moves on only when the step runs, so until then done_with_one() still sees a step
        // to come.
        execute(scenario_.steps[next_++]);
        advance();
        done_with_one(due);
      });
      return;
    }
    time_ = due;
    ++next_;
    execute(s);
  }
}

void ScenarioRunner::set_key(PinId key, bool pressed, SimTime at) {
  // Offsets from `at` at which the contact changes. Even entries set the wanted state and odd ones
  // the opposite, so a press with three entries closes, opens and closes. Without bounce there is
  // one change, at offset 0.
  const BouncePattern burst = bouncer_.bounces() ? bouncer_.next(key) : BouncePattern{0};
  for (std::size_t i = 0; i < burst.size(); ++i) {
    const bool closed = (i % 2 == 0) == pressed;
    if (at + burst[i] == time_ && time_ == board_.now()) {
      board_.set_key(key, closed);  // now, for the steps after it
      continue;
    }
    // Each later change is counted, so the scenario cannot end before a key has settled or a hold
    // has been released.
    ++outstanding_;
    schedule(at + burst[i], [this, key, closed, when = at + burst[i]] {
      board_.set_key(key, closed);
      done_with_one(when);
    });
  }
}

void ScenarioRunner::execute(const Step& s) {
  const SimTime now = time_;
  switch (s.kind) {
    case Step::Kind::Press: set_key(s.key, true, now); break;
    case Step::Kind::Release: set_key(s.key, false, now); break;
    case Step::Kind::Hold:
      set_key(s.key, true, now);
      set_key(s.key, false, now + s.length);
      break;
    case Step::Kind::Reset:
      // The steps after it wait until the chip has reset (at the core's next
      // instruction boundary, still this instant).
      board_.chip().pull_reset_pin();
      resetting_ = true;
      ++outstanding_;
      break;
    case Step::Kind::Wait: {
      std::string seen;
      // A condition that already holds takes no time, and the next step follows at the same
      // instant.
      if (holds_now(s.condition, seen)) break;
      waiting_ = &s;
      ++outstanding_;
      board_.chip().scheduler.arm(wait_deadline_, now + s.length);
      break;
    }
    case Step::Kind::Expect: {
      if (s.condition.windowed()) {
        auto w = std::make_unique<Window>(Window{&s, now, now + s.length, board_.pin_level(s.condition.pin), {}});
        // The event below keeps this pointer. It stays valid while windows_ grows because the
        // vector holds pointers, not the windows themselves.
        Window* window = w.get();
        windows_.push_back(std::move(w));
        ++outstanding_;
        // Closed once everything due at its end has run.
        schedule(window->to + 1, [this, window] {
          close(*window);
          done_with_one(window->to);
        });
        break;
      }
      // The check comes one tick later, when everything due at this instant has run. time_ stays
      // put, so a following step with no delay still belongs to the same instant.
      checking_ = true;
      ++outstanding_;
      schedule(board_.now() + 1, [this, &s] {
        checking_ = false;
        check_instant(s);
        advance();
        done_with_one(time_);
      });
      break;
    }
  }
}

void ScenarioRunner::check_instant(const Step& s) {
  ++checked_;
  std::string seen;
  if (!holds_now(s.condition, seen))
    fail(s, describe(s.condition) + " at " + secs(time_) + ": expected " + display_text(s.condition) + ", saw " + seen);
}

std::string ScenarioRunner::display_text(const Condition& c) const {
  if (c.kind == Condition::Kind::Level) return level_text(c.level);
  if (c.kind == Condition::Kind::Display) return quoted(c.text);
  return "";
}

// Fills `seen` whether or not the condition holds. Any kind but Level is read as display text, so
// windowed conditions must not come here.
bool ScenarioRunner::holds_now(const Condition& c, std::string& seen) const {
  if (c.kind == Condition::Kind::Level) {
    const PinLevel l = board_.pin_level(c.pin);
    seen = level_text(l);
    return l == c.level;
  }
  Hd44780Module* display = board_.display();
  if (!display) {
    seen = "no display on the board";
    return false;
  }
  const std::string rows = LcdView::rows(display->screen());  // "|row 0|row 1|"
  // Each row takes 17 characters, its bar and 16 cells: row 0 starts at 1 and row 1 at 18.
  const std::string row = rows.substr(1 + c.row * 17, 16);
  const std::string shown = c.column ? row.substr(*c.column, c.text.size()) : row;
  // With a column only the cells under the text count. Without one the text is padded to the full
  // row, so it must be at most 16 characters long.
  const std::string wanted = c.column ? c.text : c.text + std::string(16 - c.text.size(), ' ');
  seen = quoted(shown);
  return shown == wanted;
}

void ScenarioRunner::on_pin_change(PinId pin, PinLevel level, SimTime when) {
  // Closed windows stay in the list, but changes after their end no longer reach them.
  for (auto& w : windows_) {
    if (w->step->condition.pin != pin) continue;
    if (when == w->from) w->start_level = level;  // at its start: the level it starts from
    else if (when > w->from && when <= w->to) w->changes.push_back({when, level});
  }
  if (waiting_ && waiting_->condition.kind == Condition::Kind::Level && waiting_->condition.pin == pin)
    check_wait(when);
}

void ScenarioRunner::on_screen_change(SimTime when) {
  if (waiting_ && waiting_->condition.kind == Condition::Kind::Display) check_wait(when);
}

// The state waited for is reached now: the steps go on from this instant, in
// an event of their own rather than inside the model that reported it.
void ScenarioRunner::check_wait(SimTime reached) {
  std::string seen;
  if (!holds_now(waiting_->condition, seen)) return;
  // Clearing this first means later changes at the same instant cannot end the wait twice. The
  // wait stays met even if the state is lost again before the steps resume.
  waiting_ = nullptr;
  board_.chip().scheduler.disarm(wait_deadline_);
  schedule(reached, [this, reached] {
    time_ = reached;
    advance();
    done_with_one(reached);  // the wait's
  });
}

void ScenarioRunner::close(Window& w) {
  ++checked_;
  const Step& s = *w.step;
  const Condition& c = s.condition;
  const std::string span = " from " + secs(w.from) + " to " + secs(w.to);
  std::vector<SimTime> rising, falling;
  PinLevel level = w.start_level;
  for (const auto& [t, l] : w.changes) {
    // A report that repeats the level is no edge. Rising means any change to High and falling any
    // change away from it, so a change between two other levels is neither.
    if (l == level) continue;
    if (l == PinLevel::High) rising.push_back(t);
    if (level == PinLevel::High) falling.push_back(t);
    level = l;
  }
  const auto count_check = [&](const char* what, std::size_t seen) {
    if (seen != c.count)
      fail(s, c.pin.name() + span + ": expected " + std::to_string(c.count) + " " + what + ", saw " +
                  std::to_string(seen));
  };
  switch (c.kind) {
    case Condition::Kind::Edges: count_check("edges", rising.size() + falling.size()); break;
    case Condition::Kind::Rising: count_check("rising edges", rising.size()); break;
    case Condition::Kind::Falling: count_check("falling edges", falling.size()); break;
    case Condition::Kind::Period: {
      const std::string tol = " +-" + span_text(c.tolerance);
      // One period needs two rising edges.
      if (rising.size() < 2) {
        fail(s, c.pin.name() + span + ": expected a period of " + span_text(c.period) + ", saw " +
                    std::to_string(rising.size()) + " rising edges");
        break;
      }
      const auto off = [&](SimDuration seen, SimDuration want) {
        // The smaller is taken from the larger, so the difference cannot wrap below zero. A
        // difference equal to the tolerance passes.
        return (seen > want ? seen - want : want - seen) > c.tolerance;
      };
      // Every pair of neighbouring rising edges is measured, and the first one off ends the check
      // with a single failure.
      for (std::size_t i = 1; i < rising.size(); ++i) {
        const SimDuration p = rising[i] - rising[i - 1];
        if (off(p, c.period)) {
          fail(s, c.pin.name() + span + ": expected a period of " + span_text(c.period) + tol + ", saw " + span_text(p) +
                      " from the rising edge at " + secs(rising[i - 1]));
          return;
        }
      }
      if (!c.high) break;
      for (SimTime r : rising) {
        // The first falling edge after this rise ends its high time: a rise at 3 s with falls at 2
        // s and 4 s gives 1 s.
        const auto f = std::upper_bound(falling.begin(), falling.end(), r);
        if (f == falling.end()) break;  // the last high time runs past the window
        if (off(*f - r, *c.high)) {
          fail(s, c.pin.name() + span + ": expected high for " + span_text(*c.high) + tol + " each period, saw " +
                      span_text(*f - r) + " from " + secs(r));
          return;
        }
      }
      break;
    }
    default: break;
  }
}

// Only records the message; a time-out stops the steps by setting stopped_ itself.
void ScenarioRunner::fail(const Step& step, const std::string& message) {
  failures_.push_back(scenario_.file + ":" + std::to_string(step.line) + ": " + message);
}

}  // namespace vboard
