// What the interactive view does to the board and reads from it, apart from
// the terminal: key strokes that press a key for a while, the reset line, and
// the LEDs' brightness between two looks.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "board/board.h"
#include "bounce/key_bounce.h"
#include "common/pin_level.h"
#include "time/scheduler.h"

namespace vboard {

class InteractiveSession final : public PinObserver {
 public:
  // A keystroke holds its key down this long; a stroke that comes while the
  // key is still down (the terminal's key repeat) keeps it down this long
  // from then, so a held key stays pressed for as long as it repeats.
  static constexpr SimDuration kStroke = milliseconds(150);
  static constexpr std::size_t kKeys = 4;

  InteractiveSession(Board& board, BounceSettings bounce);
  InteractiveSession(const InteractiveSession&) = delete;
  InteractiveSession& operator=(const InteractiveSession&) = delete;

  const std::vector<PinId>& keys() const { return keys_; }  // PA0..PA3
  const std::vector<PinId>& leds() const { return leds_; }  // PB8..PB15

  // A keystroke for key `index` (0 for PA0) at the board's time.
  void stroke(std::size_t index);
  // Presses key `index` now and keeps it down until release(index): a key
  // held by the mouse, a finger or a latch.
  void press(std::size_t index);
  void release(std::size_t index);
  // Pulls the reset line now.
  void reset();
  // Whether the key is held down (by strokes; its contact may be bouncing).
  bool key_down(std::size_t index) const { return held_[index]; }

  // Each LED's share of the time it was lit since the last call (or since
  // the start), 0 to 1; -1 for an LED that was not driven throughout.
  std::vector<double> take_brightness();

  void on_pin_change(PinId pin, PinLevel level, SimTime when) override;

 private:
  // The contact changes of one burst, played as one re-armed event.
  struct Burst {
    Scheduler::EventId event = 0;
    BouncePattern pattern;
    std::size_t next = 0;
    SimTime start = 0;
    bool pressed = false;
  };
  void start_burst(std::size_t index, bool pressed);
  void play(std::size_t index);

  Board& board_;
  Scheduler& scheduler_;
  KeyBouncer bouncer_;
  std::vector<PinId> keys_;
  std::vector<PinId> leds_;
  std::array<bool, kKeys> held_{};
  std::array<Scheduler::EventId, kKeys> release_{};
  std::array<Burst, kKeys> bursts_{};

  std::vector<PinLevel> level_;
  std::vector<SimTime> since_;
  std::vector<SimDuration> lit_, driven_;
  SimTime measured_from_ = 0;
};

}  // namespace vboard
