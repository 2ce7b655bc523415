/*
 * Decodes the display bus from line levels. set_line() stores each new level, checks the time
 * since earlier edges and passes E's edges on. A rising E with R/W high arms an event that later
 * puts the controller's answer on the data lines; a falling E ends a read or latches a write,
 * handing on complete bytes. Reads and writes share the nibble pairing in second_nibble_, and
 * calls must come in time order because the checks measure from the last edge.
 */
#include "parts/hd44780_bus.h"

#include <string>

#include "common/diagnostics.h"
#include "parts/hd44780_controller.h"

namespace vboard {

Hd44780Bus::Hd44780Bus(Hd44780Controller& controller, Scheduler& scheduler, Diagnostics& diagnostics,
                       Hd44780BusTiming timing)
    : controller_(controller), scheduler_(scheduler), diagnostics_(diagnostics), timing_(timing) {
  data_valid_event_ = scheduler_.create([this](SimTime due) { start_drive(due); });
  // Nothing connected yet: every line but E is pulled up.
  levels_.fill(true);
  // These are the levels set_line() gives floating lines, so reporting an undriven line at first
  // makes no edge.
  levels_[static_cast<std::size_t>(Hd44780Line::En)] = false;
}

void Hd44780Bus::check(bool ok, const char* what) {
  if (!ok) diagnostics_.report(Diagnostics::Kind::Warning, std::string("display: ") + what);
}

std::uint8_t Hd44780Bus::data_nibble() const {
  return static_cast<std::uint8_t>((level(Hd44780Line::D7) ? 8 : 0) | (level(Hd44780Line::D6) ? 4 : 0) |
                                   (level(Hd44780Line::D5) ? 2 : 0) | (level(Hd44780Line::D4) ? 1 : 0));
}

void Hd44780Bus::set_line(Hd44780Line line, std::optional<bool> high, SimTime when) {
  const bool value = high.value_or(line != Hd44780Line::En);
  auto& slot = levels_[static_cast<std::size_t>(line)];
  // Going from driven high to floating is no edge on a pulled-up line, and must not restart any
  // timing.
  if (slot == value) return;
  slot = value;
  switch (line) {
    case Hd44780Line::En:
      if (value) {
        enable_rose(when);
      } else {
        enable_fell(when);
      }
      break;
    case Hd44780Line::Rs:
    case Hd44780Line::Rw:
      if (level(Hd44780Line::En)) {
        check(false, "RS or R/W changed while E is high");
        // What was being driven belonged to the old RS or R/W; if R/W is now high, new data comes
        // a full delay after this change.
        stop_drive(when);
        if (level(Hd44780Line::Rw)) scheduler_.arm(data_valid_event_, when + timing_.read_data_delay);
      } else {
        check(!last_fall_ || when - *last_fall_ >= timing_.address_hold,
              "RS or R/W changed sooner than 10 ns after E fell (tAH)");
      }
      last_address_change_ = when;
      break;
    default:
      // The controller's own read data is no write data.
      if (driving_) break;
      if (!level(Hd44780Line::En) && last_strobe_was_write_)
        check(!last_fall_ || when - *last_fall_ >= timing_.data_hold,
              "data changed sooner than 10 ns after E fell (tH)");
      last_data_change_ = when;
      break;
  }
}

void Hd44780Bus::enable_rose(SimTime t) {
  // The first rise has nothing to measure from and passes; rises at 1000 ns and 1400 ns are 400 ns
  // apart and warn.
  check(!last_rise_ || t - *last_rise_ >= timing_.enable_cycle, "E cycle shorter than 500 ns (tcycE)");
  check(!last_address_change_ || t - *last_address_change_ >= timing_.address_setup,
        "RS or R/W set up less than 40 ns before E rose (tAS)");
  last_rise_ = t;
  if (level(Hd44780Line::Rw)) scheduler_.arm(data_valid_event_, t + timing_.read_data_delay);
}

void Hd44780Bus::enable_fell(SimTime t) {
  check(!last_rise_ || t - *last_rise_ >= timing_.enable_pulse, "E pulse shorter than 230 ns (PWEH)");
  last_fall_ = t;
  const bool rs = level(Hd44780Line::Rs);
  // Read before the write below, which may itself change the interface width.
  const bool eight_bit = controller_.eight_bit_interface();
  if (level(Hd44780Line::Rw)) {
    // Cleared before stop_drive(), as releasing the lines may come back through set_line() with E
    // low and would be checked against a write's hold time.
    last_strobe_was_write_ = false;
    stop_drive(t);
    // Worked out before the pairing flips. A status read moves the pairing too, but only a
    // complete data read moves the address.
    const bool byte_complete = eight_bit || second_nibble_;
    second_nibble_ = !eight_bit && !second_nibble_;
    if (rs && byte_complete) controller_.data_read_done(t);
    return;
  }
  check(!last_data_change_ || t - *last_data_change_ >= timing_.data_setup,
        "data set up less than 80 ns before E fell (tDSW)");
  last_strobe_was_write_ = true;
  const std::uint8_t nibble = data_nibble();
  std::uint8_t byte;
  if (eight_bit) {
    // Nibble 0x2 becomes 0x2F, a function set to 4 bits; the pairing is cleared, so the next
    // strobe is a high nibble.
    byte = static_cast<std::uint8_t>(nibble << 4 | 0x0F);  // D0-D3 pulled up
    second_nibble_ = false;
  } else if (!second_nibble_) {
    high_nibble_ = nibble;
    second_nibble_ = true;
    return;
  } else {
    byte = static_cast<std::uint8_t>(high_nibble_ << 4 | nibble);
    second_nibble_ = false;
  }
  // A refused byte has still used up its strobes, and the listener hears of it with `accepted`
  // false.
  const bool accepted = controller_.write(rs, byte, t);
  check(accepted, "byte written while busy, not accepted");
  if (write_listener_) write_listener_(Hd44780Write{t, rs, byte, accepted});
}

void Hd44780Bus::start_drive(SimTime t) {
  scheduler_.disarm(data_valid_event_);
  if (!level(Hd44780Line::En) || !level(Hd44780Line::Rw)) return;
  // The controller is asked anew for each nibble, so the busy flag is that of time t, not of E's
  // rise.
  const std::uint8_t byte = controller_.output(level(Hd44780Line::Rs), t);
  const bool low_half = !controller_.eight_bit_interface() && second_nibble_;
  // Set before the callback, so that set_line() ignores the data levels this drive may send back.
  driving_ = true;
  if (drive_) drive_(static_cast<std::uint8_t>(low_half ? byte & 0x0F : byte >> 4), t);
}

void Hd44780Bus::stop_drive(SimTime t) {
  // Also cancels data not yet out: an E pulse shorter than the read delay never drives the lines.
  scheduler_.disarm(data_valid_event_);
  if (!driving_) return;
  driving_ = false;
  if (drive_) drive_(std::nullopt, t);
}

}  // namespace vboard
