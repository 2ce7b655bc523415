/*
 * Holds the display controller's memory, address counter and modes, and the text they show.
 * write() refuses a byte while busy; otherwise the byte takes effect at once, and start() sets how
 * long the controller stays busy and when the new address counts as visible. A completed data read
 * steps the address and starts a busy time in the same way. After power-on and each accepted
 * write, update_screen() rebuilds the visible text and tells the listener if it changed, while
 * glass() gives the raw codes and cursor on request. Time enters through the calls; no events are
 * scheduled here.
 */
#include "parts/hd44780_controller.h"

#include <bit>

namespace vboard {

namespace {

constexpr std::uint8_t kBlank = 0x20;
constexpr unsigned kCellsPerLine = 40;   // two-line mode
constexpr unsigned kCellsOneLine = 80;   // one-line mode
constexpr std::uint8_t kSecondLine = 0x40;

// Instruction bits, by the highest bit set in the byte.
constexpr std::uint8_t kClear = 0x01, kHome = 0x02, kEntryMode = 0x04, kOnOff = 0x08, kShift = 0x10,
                       kFunctionSet = 0x20, kCgramSet = 0x40, kDdramSet = 0x80;

// Codes outside printable ASCII, CGRAM characters among them, show as '?' in the text; glass()
// keeps the real codes.
char glyph(std::uint8_t code) { return code >= 0x20 && code <= 0x7E ? static_cast<char>(code) : '?'; }

}  // namespace

Hd44780Controller::Hd44780Controller(Hd44780Timing timing) : timing_(timing) {
  // Matches what update_screen() builds with the display off, so a first power_on() reports no
  // change.
  screen_.rows.fill(std::string(kColumns, ' '));
  ddram_.fill(kBlank);
}

// cgram_ is left as it was; everything else that decides the picture is reset before
// update_screen() reads it.
void Hd44780Controller::power_on(SimTime t) {
  ddram_.fill(kBlank);
  ac_ = ac_before_ = 0;
  ac_in_cgram_ = false;
  shift_ = 0;
  increment_ = true;
  shift_with_write_ = false;
  display_on_ = cursor_on_ = blink_ = false;
  eight_bit_ = true;
  two_lines_ = font_5x10_ = false;
  busy_until_ = ac_visible_at_ = t + timing_.power_on_reset;
  update_screen(t);
}

// Maps an address to its place in ddram_. In two-line mode 0x45 gives 40 + 5 = 45, and the gap
// 0x28-0x3F gives -1, which callers must test before indexing.
int Hd44780Controller::ddram_index(std::uint8_t address) const {
  if (!two_lines_) return address < kCellsOneLine ? address : -1;
  if (address < kCellsPerLine) return address;
  if (address >= kSecondLine && address < kSecondLine + kCellsPerLine) return kCellsPerLine + (address - kSecondLine);
  return -1;
}

std::uint8_t Hd44780Controller::ddram(std::uint8_t address) const {
  const int i = ddram_index(address);
  return i < 0 ? kBlank : ddram_[static_cast<std::size_t>(i)];
}

std::uint8_t Hd44780Controller::step(std::uint8_t ac, bool increment) const {
  // Adding 63 is a step back modulo 64: 5 + 63 = 68, masked to 4.
  if (ac_in_cgram_) return static_cast<std::uint8_t>((ac + (increment ? 1 : 63)) & 0x3F);
  if (two_lines_) {
    // 0x00-0x27 runs on into 0x40-0x67, and that back into 0x00.
    if (increment) return ac == 0x27 ? 0x40 : ac == 0x67 ? 0x00 : static_cast<std::uint8_t>((ac + 1) & 0x7F);
    // An address set inside the gap has no special case: it steps by one until it reaches a line.
    return ac == 0x00 ? 0x67 : ac == 0x40 ? 0x27 : static_cast<std::uint8_t>((ac - 1) & 0x7F);
  }
  if (increment) return ac == 0x4F ? 0x00 : static_cast<std::uint8_t>((ac + 1) & 0x7F);
  return ac == 0x00 ? 0x4F : static_cast<std::uint8_t>((ac - 1) & 0x7F);
}

void Hd44780Controller::start(SimTime t, SimDuration duration, std::uint8_t ac_before) {
  busy_until_ = t + duration;
  ac_before_ = ac_before;
  ac_visible_at_ = busy_until_ + timing_.address_update;
}

bool Hd44780Controller::write(bool rs, std::uint8_t byte, SimTime t) {
  if (busy(t)) return false;
  // Taken before the byte runs, because both branches can change ac_.
  const std::uint8_t ac_before = address_counter(t);
  if (rs) {
    write_ram(byte);
    start(t, timing_.instruction, ac_before);
  } else {
    execute_instruction(byte, t);
    // The lowest bit does not matter for home, so 0x02 and 0x03 both take the long time.
    start(t, (byte == kClear || (byte & ~1u) == kHome) ? timing_.clear_or_home : timing_.instruction, ac_before);
  }
  update_screen(t);
  return true;
}

void Hd44780Controller::write_ram(std::uint8_t byte) {
  if (ac_in_cgram_) {
    cgram_[ac_ & 0x3F] = byte;
  } else if (const int i = ddram_index(ac_); i >= 0) {
    ddram_[static_cast<std::size_t>(i)] = byte;
  }
  // The counter moves on even when the address was in the gap and the byte was dropped.
  ac_ = step(ac_, increment_);
  if (shift_with_write_ && !ac_in_cgram_) {
    // Increment moves the text left (the window right), decrement the other way.
    const unsigned cells = two_lines_ ? kCellsPerLine : kCellsOneLine;
    // Adding cells - 1 steps back without going below zero: from 0 with 40 cells it gives 39.
    shift_ = (shift_ + (increment_ ? 1 : cells - 1)) % cells;
  }
}

void Hd44780Controller::execute_instruction(std::uint8_t byte, SimTime) {
  const unsigned cells = two_lines_ ? kCellsPerLine : kCellsOneLine;
  // The highest set bit picks the instruction and the lower ones are its options: 0x38 is a
  // function set with 8 bits and two lines.
  switch (std::bit_floor(byte)) {
    case 0: break;  // 0x00: no instruction
    case kClear:
      ddram_.fill(kBlank);
      ac_ = 0;
      ac_in_cgram_ = false;
      // Clear also restores counting up, which home leaves alone; neither touches
      // shift_with_write_.
      increment_ = true;
      shift_ = 0;
      break;
    case kHome:
      ac_ = 0;
      ac_in_cgram_ = false;
      shift_ = 0;
      break;
    case kEntryMode:
      increment_ = (byte & 0x02) != 0;
      shift_with_write_ = (byte & 0x01) != 0;
      break;
    case kOnOff:
      display_on_ = (byte & 0x04) != 0;
      cursor_on_ = (byte & 0x02) != 0;
      blink_ = (byte & 0x01) != 0;
      break;
    case kShift: {
      const bool display = (byte & 0x08) != 0, right = (byte & 0x04) != 0;
      if (display) {
        shift_ = (shift_ + (right ? cells - 1 : 1)) % cells;
      } else {
        ac_ = step(ac_, right);
      }
      break;
    }
    case kFunctionSet: {
      const bool two = (byte & 0x08) != 0;
      // The shift wraps at 40 or 80 cells depending on the mode, so an offset from the other mode
      // is dropped.
      if (two != two_lines_) shift_ = 0;
      eight_bit_ = (byte & 0x10) != 0;
      two_lines_ = two;
      font_5x10_ = (byte & 0x04) != 0;
      break;
    }
    case kCgramSet:
      ac_ = byte & 0x3F;
      ac_in_cgram_ = true;
      break;
    case kDdramSet:
      ac_ = byte & 0x7F;
      ac_in_cgram_ = false;
      break;
  }
}

std::uint8_t Hd44780Controller::output(bool rs, SimTime t) const {
  // Busy at address 0x45 reads as 0xC5. A data read below uses ac_ itself, not the delayed
  // address.
  if (!rs) return static_cast<std::uint8_t>((busy(t) ? 0x80 : 0x00) | (address_counter(t) & 0x7F));
  if (ac_in_cgram_) return cgram_[ac_ & 0x3F];
  return ddram(ac_);
}

// Call it after output() has supplied the byte, since it moves the address. The screen needs no
// update: neither the text nor the shift changes.
void Hd44780Controller::data_read_done(SimTime t) {
  const std::uint8_t ac_before = address_counter(t);
  ac_ = step(ac_, increment_);
  start(t, timing_.instruction, ac_before);
}

Hd44780Glass Hd44780Controller::glass() const {
  Hd44780Glass g;
  g.on = display_on_;
  g.two_lines = two_lines_;
  g.cgram = cgram_;
  g.cursor = cursor_on_;
  g.blink = blink_;
  for (auto& row : g.codes) row.fill(kBlank);
  const unsigned cells = two_lines_ ? kCellsPerLine : kCellsOneLine;
  // -1 matches no cell, so with the counter in CGRAM or in the gap no cursor position is set.
  const int counter = ac_in_cgram_ ? -1 : ddram_index(ac_);
  for (unsigned row = 0; row < (two_lines_ ? 2u : 1u); ++row)
    for (unsigned col = 0; col < kColumns; ++col) {
      // The wrap comes before the row offset, so each line turns within itself: shift 38 and
      // column 5 give cell 3 in the first row and 43 in the second.
      const unsigned cell = (shift_ + col) % cells + row * kCellsPerLine;
      g.codes[row][col] = ddram_[cell];
      if (static_cast<int>(cell) == counter) {
        g.cursor_row = static_cast<int>(row);
        g.cursor_column = static_cast<int>(col);
      }
    }
  return g;
}

void Hd44780Controller::update_screen(SimTime t) {
  Hd44780Screen next;
  next.rows.fill(std::string(kColumns, ' '));
  // Switched off, the rows stay blank while ddram_ keeps its text, which returns when the display
  // is switched on.
  if (display_on_) {
    for (unsigned row = 0; row < (two_lines_ ? 2u : 1u); ++row) {
      const unsigned cells = two_lines_ ? kCellsPerLine : kCellsOneLine;
      for (unsigned col = 0; col < kColumns; ++col) {
        const unsigned cell = (shift_ + col) % cells + row * kCellsPerLine;
        next.rows[row][col] = glyph(ddram_[cell]);
      }
    }
  }
  // Writes outside the window, or of the same character, end here without a call to the listener.
  if (next == screen_) return;
  screen_ = next;
  if (listener_) listener_(screen_, t);
}

}  // namespace vboard
