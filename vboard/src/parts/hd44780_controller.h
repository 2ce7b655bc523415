// The HD44780 character-display controller behind its bus: instruction
// register, display-data RAM (DDRAM), character-generator RAM (CGRAM), address
// counter, busy flag and the text a 16x2 module shows.
//
// It takes whole bytes; nibble pairing and pin timing belong to the bus
// interface (hd44780_bus.h). Time is passed in with every operation: the busy
// flag and the address counter are computed from the time the last operation
// started, so nothing ticks.
//
// Execution times are those of the datasheet at the nominal 270 kHz oscillator:
// clear display and return home 1.52 ms, every other instruction and each
// data write or read 37 us. The address counter shows its new value tADD =
// 1.5 oscillator periods after the busy flag falls. The power-on reset keeps
// the controller busy for 10 ms and leaves it in 8-bit, one-line, 5x8 mode with
// the display off, increment, no shift and DDRAM blank.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "time/sim_time.h"

namespace vboard {

struct Hd44780Timing {
  SimDuration power_on_reset = milliseconds(10);
  SimDuration clear_or_home = microseconds(1520);
  SimDuration instruction = microseconds(37);
  SimDuration address_update = kQuantaPerSecond * 3 / (2 * 270'000);  // 1.5 / fosc
};

// What the module's 16x2 glass shows: 16 characters per row, printable ASCII
// as itself, every other code as '?', blanks while the display is off.
struct Hd44780Screen {
  std::array<std::string, 2> rows;
  bool operator==(const Hd44780Screen&) const = default;
};

// What the glass shows, cell by cell, for drawing it dot by dot: the
// character code of each of the 32 cells (0x20, blank, for the second row in
// one-line mode), the eight CGRAM characters' 5x8 patterns, and the cursor.
struct Hd44780Glass {
  bool on = false;  // display on; off, no dot is lit
  bool two_lines = false;
  std::array<std::array<std::uint8_t, 16>, 2> codes{};
  std::array<std::uint8_t, 64> cgram{};  // 8 bytes a character, bit 4 the leftmost dot
  bool cursor = false;  // the underline cursor
  bool blink = false;   // the blinking block
  int cursor_row = -1, cursor_column = -1;  // the cell the counter addresses, -1 when not shown
  bool operator==(const Hd44780Glass&) const = default;
};

class Hd44780Controller {
 public:
  static constexpr unsigned kColumns = 16;

  explicit Hd44780Controller(Hd44780Timing timing = {});

  // VCC rises at `t`: power-on reset, busy for its duration.
  void power_on(SimTime t);

  // A byte taken from the bus at `t`; rs false: instruction, true: data.
  // Returns false when the controller was busy: the byte is not accepted.
  bool write(bool rs, std::uint8_t byte, SimTime t);
  // The byte the controller puts on the bus for a read at `t`: busy flag and
  // address counter (rs false) or the RAM byte at the counter (rs true). No
  // side effect; a data read ends with data_read_done().
  std::uint8_t output(bool rs, SimTime t) const;
  // A data read has been completed at `t`: the counter moves on, busy 37 us.
  void data_read_done(SimTime t);

  bool busy(SimTime t) const { return t < busy_until_; }
  std::uint8_t address_counter(SimTime t) const { return t < ac_visible_at_ ? ac_before_ : ac_; }
  bool eight_bit_interface() const { return eight_bit_; }
  bool two_lines() const { return two_lines_; }
  bool display_on() const { return display_on_; }

  Hd44780Screen screen() const { return screen_; }
  Hd44780Glass glass() const;
  // Called at each change of what the glass shows, with its time.
  void on_screen_change(std::function<void(const Hd44780Screen&, SimTime)> listener) {
    listener_ = std::move(listener);
  }

  // For tests: a cell of DDRAM by its address (0x00-0x27 and 0x40-0x67 with two
  // lines, 0x00-0x4F with one).
  std::uint8_t ddram(std::uint8_t address) const;

 private:
  void execute_instruction(std::uint8_t byte, SimTime t);
  void write_ram(std::uint8_t byte);
  // The counter one step on in the direction given, with the DDRAM wrap.
  std::uint8_t step(std::uint8_t ac, bool increment) const;
  // Index into the 80 cells of DDRAM, or -1 for an address outside the map.
  int ddram_index(std::uint8_t address) const;
  void start(SimTime t, SimDuration duration, std::uint8_t ac_before);
  void update_screen(SimTime t);

  Hd44780Timing timing_;
  std::array<std::uint8_t, 80> ddram_{};
  std::array<std::uint8_t, 64> cgram_{};
  std::uint8_t ac_ = 0;          // address counter, after the running operation
  std::uint8_t ac_before_ = 0;   // what a status read shows until ac_visible_at_
  bool ac_in_cgram_ = false;     // the counter addresses CGRAM (after a CGRAM set)
  unsigned shift_ = 0;           // display shift: first DDRAM cell shown in column 0
  bool increment_ = true;
  bool shift_with_write_ = false;
  bool display_on_ = false, cursor_on_ = false, blink_ = false;
  bool eight_bit_ = true, two_lines_ = false, font_5x10_ = false;
  SimTime busy_until_ = 0;
  SimTime ac_visible_at_ = 0;
  Hd44780Screen screen_;
  std::function<void(const Hd44780Screen&, SimTime)> listener_;
};

}  // namespace vboard
