// Runs a scenario's steps on a board as its virtual time passes: each step is
// an event of the board's scheduler at its instant, so presses, resets and
// checks fall exactly where the scenario puts them, and a wait ends at the
// very instant the state is reached.
//
// The rules, all from one: the board at an instant T is the board after
// everything that happens at T.
// - Steps of one instant act in the order of the file, each seeing what the
//   ones before it did: an expectation after a press sees the key down, one
//   after a reset sees the board just after the reset (the pins let go).
// - An expectation at T sees what the board itself does at T too (a timer's
//   edge at that very instant): it is checked once everything due at T has
//   run, and the steps after it follow then.
// - A window of `for: D` from T covers (T, T + D]: an edge exactly at T is
//   part of the level the window starts from, one exactly at T + D counts.
// - The scenario is over at the instant its last step, window or hold ends,
//   or its last wait is met; the board's run halts there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bounce/key_bounce.h"
#include "common/pin_level.h"
#include "scenario/scenario.h"

namespace vboard {

class Board;

class ScenarioRunner final : public PinObserver {
 public:
  // Attach before the board runs; `scenario` must outlive the runner.
  ScenarioRunner(Board& board, const Scenario& scenario, BounceSettings bounce = {});
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;
  ~ScenarioRunner() override;

  // True once every step has run and every window and hold has ended, or a
  // wait timed out (the steps after it are not run). The board's run halts
  // at that instant (CortexM3::request_halt), and finished_at() is it.
  bool finished() const { return finished_; }
  SimTime finished_at() const { return finished_at_; }
  // Called at that instant.
  void on_finish(std::function<void(SimTime)> callback) { on_finish_ = std::move(callback); }
  // One line per expectation that failed (and per wait that timed out, and
  // per step that came too late): "<file>:<line>: <what>: expected ..., saw ...".
  const std::vector<std::string>& failures() const { return failures_; }
  // Expectations checked so far, held or not.
  unsigned checked() const { return checked_; }

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

 private:
  struct Window;

  void schedule(SimTime at, std::function<void()> action);
  void advance();
  void execute(const Step& step);
  void set_key(PinId key, bool pressed, SimTime at);
  void on_screen_change(SimTime when);
  void check_wait(SimTime reached);
  void close(Window& window);
  bool holds_now(const Condition& c, std::string& seen) const;
  std::string display_text(const Condition& c) const;
  void fail(const Step& step, const std::string& message);
  void done_with_one(SimTime at);
  void check_instant(const Step& step);

  Board& board_;
  const Scenario& scenario_;
  KeyBouncer bouncer_;
  std::size_t next_ = 0;    // the next step to run
  SimTime time_ = 0;        // the scenario's time: the instant of the last step run
  unsigned outstanding_ = 0;  // events and windows still to come
  const Step* waiting_ = nullptr;
  unsigned wait_deadline_ = 0;  // scheduler event of the time-out
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::string> failures_;
  unsigned checked_ = 0;
  std::function<void(SimTime)> on_finish_;
  bool finished_ = false;
  SimTime finished_at_ = 0;
  SimTime last_end_ = 0;  // the latest instant a step, window, hold or wait ended at
  bool stopped_ = false;  // a wait timed out
  // The steps after a reset wait until it has taken effect; those after an
  // expectation until it has been checked.
  bool resetting_ = false;
  bool checking_ = false;
};

}  // namespace vboard
