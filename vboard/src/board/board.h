// The virtual board: an STM32F103VB (board/chip.h, built from its wiring
// table) and what is around it (parts/: the board pin table with the LED bank
// on PB8-PB15 and the keys on PA0-PA3 with pull-ups; the 8 MHz and 32.768 kHz
// crystals, given in the options), running one firmware image in virtual time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/pin_level.h"
#include "parts/crystals.h"
#include "time/sim_time.h"

namespace vboard {

class ElfImage;
class Hd44780Module;
struct BoardParts;

struct KeyHold {
  PinId pin;          // one of PA0-PA3
  SimTime start;      // pressed from here
  SimDuration length; // for this long
};

struct BoardOptions {
  bool hse_present = true;
  SimDuration hse_startup = crystals::kMainStartup;  // crystal start-up time
  bool display_present = true;  // the 16x2 display module on port C
  bool lse_present = true;   // the 32.768 kHz watch crystal is fitted
  std::vector<SimTime> resets;  // the reset line pulled at these instants
  bool fast_forward = true;  // skip idle loops to the next event, exactly
  // A timer whose output pins no one hears defers them: no events for its
  // periods, the pins brought up to date when looked at. The same outputs
  // either way; false steps every period.
  bool defer_unheard_pins = true;
  std::vector<KeyHold> holds;
};

struct PinChange {
  SimTime time;
  PinId pin;
  PinLevel level;
};

class Board {
 public:
  explicit Board(const BoardOptions& options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Loads the image into flash and resets the chip. Throws ImageError.
  void load(const ElfImage& image);

  // Runs until virtual time `t` (or for `d` more).
  void run_until(SimTime t);
  void run_for(SimDuration d) { run_until(now() + d); }
  SimTime now() const;

  // The pins a person at the board can see or touch, in the order of the
  // board pin table (parts/board_pins.h).
  const std::vector<PinId>& board_pins() const;
  PinLevel pin_level(PinId pin) const;
  // Observers hear every change of a board pin; the first report of each pin
  // is its level at reset, at time 0, given when the observer is added.
  // With `until`, a change after *until (as it stands then) is not passed on.
  void add_pin_observer(PinObserver& observer, const SimTime* until = nullptr);

  // The display module; null on a board without it.
  Hd44780Module* display();

  // Presses (pulls low) or releases a key now.
  void set_key(PinId pin, bool pressed);
  // Holds a key down from now for `length`, as a --hold starting now would.
  // Throws std::invalid_argument for a pin that is no key.
  void hold_key(PinId pin, SimDuration length);

  // Holds off every exception entry while true (as if PRIMASK and FAULTMASK
  // were set from outside), to show what the hardware does on its own.
  void hold_interrupts(bool held);

  std::uint64_t instructions() const;
  // True once the program is stuck for good: the core locked up, or sits in a
  // fault or default handler that nothing can end (reported in diagnostics()).
  bool stuck() const;
  Diagnostics& diagnostics();

  // Access to the models, for tests that look inside the chip.
  struct Chip;
  Chip& chip();

 private:
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<BoardParts> parts_;
  std::vector<std::unique_ptr<PinObserver>> relays_;
};

}  // namespace vboard
