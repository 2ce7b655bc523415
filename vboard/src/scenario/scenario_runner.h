// Runs a scenario's steps on a board as its virtual time passes: each step is
// an event of the board's scheduler at its instant, so presses, resets and
// checks fall exactly where the scenario puts them, and a wait ends at the
// very instant the state is reached.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bounce/key_bounce.h"
#include "core/pin_level.h"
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
  // wait timed out (the steps after it are not run).
  bool finished() const { return finished_; }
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
  void done_with_one();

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
  bool finished_ = false;
  bool stopped_ = false;  // a wait timed out
};

}  // namespace vboard
