// The HD44780's bus interface: the levels of RS, R/W, E and D4-D7 in, bytes
// to and from the controller out, and the data lines driven back during a read.
//
// - A write is latched at E's falling edge. With an 8-bit interface one strobe
//   is a byte, D0-D3 reading high (not connected, held by the controller's
//   pull-ups); with a 4-bit interface two strobes make a byte, high nibble
//   first. Read strobes advance the same pairing, so a read between two write
//   nibbles shifts it, as on the controller.
// - While R/W = 1 and E = 1 the controller drives D7-D4 with the status byte
//   (RS = 0) or the data byte (RS = 1), high or low nibble by the pairing,
//   from tDDR after E rises until E falls; at no other time. A data read is
//   complete at the falling edge of its last strobe.
// - A floating line reads high (pull-ups on RS, R/W and the data lines) except
//   E, which has none and counts as low.
// - Every byte written while the controller is busy, and every bus timing
//   shorter than the datasheet's minimum for a 5 V module, is reported as a
//   warning (once per kind): E pulse width PWEH 230 ns, E cycle tcycE 500 ns,
//   address set-up tAS 40 ns and hold tAH 10 ns, data set-up tDSW 80 ns and
//   hold tH 10 ns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "time/scheduler.h"
#include "time/sim_time.h"

namespace vboard {

class Diagnostics;
class Hd44780Controller;

enum class Hd44780Line : std::uint8_t { Rs, Rw, En, D4, D5, D6, D7 };
inline constexpr std::size_t kHd44780Lines = 7;

struct Hd44780BusTiming {
  SimDuration enable_pulse = nanoseconds(230);    // PWEH
  SimDuration enable_cycle = nanoseconds(500);    // tcycE
  SimDuration address_setup = nanoseconds(40);    // tAS
  SimDuration address_hold = nanoseconds(10);     // tAH
  SimDuration data_setup = nanoseconds(80);       // tDSW
  SimDuration data_hold = nanoseconds(10);        // tH
  SimDuration read_data_delay = nanoseconds(160); // tDDR: E high to data valid
};

// A byte the controller took from the bus at `time` (RS = `rs`), and whether
// it accepted it (not busy).
struct Hd44780Write {
  SimTime time;
  bool rs;
  std::uint8_t byte;
  bool accepted;
};

class Hd44780Bus {
 public:
  // What the controller does with D7-D4: drive them with a nibble (bit 3 = D7)
  // or leave them (nullopt), from `when` on.
  using DataDrive = std::function<void(std::optional<std::uint8_t> nibble, SimTime when)>;

  Hd44780Bus(Hd44780Controller& controller, Scheduler& scheduler, Diagnostics& diagnostics,
             Hd44780BusTiming timing = {});

  void connect_data_drive(DataDrive drive) { drive_ = std::move(drive); }
  void on_write(std::function<void(const Hd44780Write&)> listener) { write_listener_ = std::move(listener); }

  // A line's level at `when`; nullopt: nobody drives it (floating).
  void set_line(Hd44780Line line, std::optional<bool> high, SimTime when);

  // Strobes since the last complete byte in 4-bit mode: 0 or 1.
  unsigned pending_nibbles() const { return second_nibble_ ? 1u : 0u; }

 private:
  bool level(Hd44780Line line) const { return levels_[static_cast<std::size_t>(line)]; }
  std::uint8_t data_nibble() const;
  void enable_rose(SimTime t);
  void enable_fell(SimTime t);
  void start_drive(SimTime t);
  void stop_drive(SimTime t);
  void check(bool ok, const char* what);

  Hd44780Controller& controller_;
  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  Hd44780BusTiming timing_;
  DataDrive drive_;
  std::function<void(const Hd44780Write&)> write_listener_;
  Scheduler::EventId data_valid_event_;

  std::array<bool, kHd44780Lines> levels_{};
  std::optional<SimTime> last_rise_, last_fall_, last_address_change_, last_data_change_;
  bool last_strobe_was_write_ = false;
  bool second_nibble_ = false;   // 4-bit: the next strobe is the low nibble
  std::uint8_t high_nibble_ = 0;  // 4-bit: the first nibble of a write
  bool driving_ = false;
};

}  // namespace vboard
