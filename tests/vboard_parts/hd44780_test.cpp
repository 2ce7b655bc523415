// The HD44780 display model from its pins: initialisation by instruction,
// nibble pairing, status and data reads, busy times, the DDRAM map and what the
// glass shows, and the bus timing it checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "parts/hd44780_bus.h"
#include "parts/hd44780_controller.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

using Line = Hd44780Line;

struct Drive {
  SimTime when;
  std::optional<std::uint8_t> nibble;
};

// A bus master that keeps every timing the datasheet asks for by a wide margin
// (1 us between edges), unless a test asks for less.
class Hd44780Test : public ::testing::Test {
 protected:
  Hd44780Test() : bus(controller, scheduler, diagnostics) {
    diagnostics.set_clock([this] { return scheduler.now(); });
    bus.connect_data_drive([this](std::optional<std::uint8_t> nibble, SimTime when) {
      drives.push_back({when, nibble});
      driven = nibble;
    });
    controller.power_on(0);
    set(Line::En, false);
    set(Line::Rs, false);
    set(Line::Rw, false);
  }

  void wait(SimDuration d) { at(t + d); }
  void at(SimTime when) {
    t = when;
    scheduler.run_until(t);
  }
  void set(Line line, std::optional<bool> high) {
    scheduler.run_until(t);
    bus.set_line(line, high, t);
  }
  void set_data(std::uint8_t nibble) {
    set(Line::D4, (nibble & 1) != 0);
    set(Line::D5, (nibble & 2) != 0);
    set(Line::D6, (nibble & 4) != 0);
    set(Line::D7, (nibble & 8) != 0);
  }
  void select(bool rs, bool rw) {
    set(Line::Rs, rs);
    set(Line::Rw, rw);
    wait(step);
  }
  void write_nibble(std::uint8_t nibble) {
    set(Line::En, true);
    wait(step);
    set_data(nibble);
    wait(step);
    set(Line::En, false);
    wait(step);
  }
  // One read strobe; returns what the controller drove on D7-D4, if anything.
  std::optional<std::uint8_t> read_nibble() {
    set(Line::En, true);
    wait(step);
    const auto seen = driven;
    set(Line::En, false);
    wait(step);
    return seen;
  }
  void write_byte(bool rs, std::uint8_t byte) {
    select(rs, false);
    write_nibble(byte >> 4);
    write_nibble(byte & 0x0F);
  }
  std::uint8_t read_byte(bool rs) {
    select(rs, true);
    const auto high = read_nibble();
    const auto low = read_nibble();
    return static_cast<std::uint8_t>(high.value_or(0xF) << 4 | low.value_or(0xF));
  }
  void write_text(const std::string& text) {
    for (char c : text) {
      write_byte(true, static_cast<std::uint8_t>(c));
      wait(microseconds(50));
    }
  }
  // The driver's start-up: bare nibbles 3, 3, 3, 2 with waits, then 4-bit,
  // two lines, display off, clear, increment, display on.
  void initialise() {
    select(false, false);
    for (int i = 0; i < 3; ++i) {
      write_nibble(0x3);
      wait(microseconds(2500));
    }
    write_nibble(0x2);
    wait(microseconds(500));
    for (std::uint8_t command : {0x28, 0x08, 0x01, 0x06, 0x0C}) {
      write_byte(false, command);
      wait(milliseconds(2));
    }
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : diagnostics.reports()) out.push_back(r.message);
    return out;
  }
  std::string row(unsigned r) const { return controller.screen().rows[r]; }

  Scheduler scheduler;
  Diagnostics diagnostics;
  Hd44780Controller controller;
  Hd44780Bus bus;
  SimTime t = 0;
  SimDuration step = microseconds(1);
  std::optional<std::uint8_t> driven;
  std::vector<Drive> drives;
};

constexpr const char* kBlankRow = "                ";

TEST_F(Hd44780Test, PowersUpBusyInEightBitModeWithTheDisplayOff) {
  EXPECT_TRUE(controller.busy(milliseconds(10) - 1));
  EXPECT_FALSE(controller.busy(milliseconds(10)));
  EXPECT_TRUE(controller.eight_bit_interface());
  EXPECT_FALSE(controller.two_lines());
  EXPECT_FALSE(controller.display_on());
  EXPECT_EQ(row(0), kBlankRow);
  EXPECT_EQ(row(1), kBlankRow);
  // The power-on reset takes no instruction: a nibble written now is dropped.
  wait(milliseconds(1));
  select(false, false);
  write_nibble(0x2);
  EXPECT_TRUE(controller.eight_bit_interface());
  EXPECT_EQ(warnings(), std::vector<std::string>{"display: byte written while busy, not accepted"});
}

TEST_F(Hd44780Test, InitialisationByInstructionFromPowerUp) {
  wait(milliseconds(40));
  initialise();
  EXPECT_FALSE(controller.eight_bit_interface());
  EXPECT_TRUE(controller.two_lines());
  EXPECT_TRUE(controller.display_on());
  EXPECT_EQ(bus.pending_nibbles(), 0u);
  write_text("RTC:");
  EXPECT_EQ(row(0), "RTC:            ");
  EXPECT_EQ(row(1), kBlankRow);
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

// A warm reset of the chip can leave the controller in 4-bit mode with any
// first nibble taken, or in 8-bit mode; the three 0x3 nibbles bring the pairing
// back in step from each.
TEST_F(Hd44780Test, InitialisationByInstructionFromAnyState) {
  struct State {
    const char* name;
    bool four_bit;
    std::optional<std::uint8_t> pending;  // first nibble already taken
  };
  std::vector<State> states = {{"8-bit", false, {}}, {"4-bit, in step", true, {}}};
  static const char* names[16] = {"4-bit, 0x0 pending", "4-bit, 0x1 pending", "4-bit, 0x2 pending",
                                  "4-bit, 0x3 pending", "4-bit, 0x4 pending", "4-bit, 0x5 pending",
                                  "4-bit, 0x6 pending", "4-bit, 0x7 pending", "4-bit, 0x8 pending",
                                  "4-bit, 0x9 pending", "4-bit, 0xA pending", "4-bit, 0xB pending",
                                  "4-bit, 0xC pending", "4-bit, 0xD pending", "4-bit, 0xE pending",
                                  "4-bit, 0xF pending"};
  for (std::uint8_t n = 0; n < 16; ++n) states.push_back({names[n], true, n});

  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    Diagnostics fresh_diagnostics;
    Scheduler fresh_scheduler;
    Hd44780Controller c;
    Hd44780Bus b(c, fresh_scheduler, fresh_diagnostics);
    SimTime now = 0;
    auto line = [&](Line l, bool high) { b.set_line(l, high, now += microseconds(1)); };
    auto nibble = [&](std::uint8_t n) {
      line(Line::En, true);
      line(Line::D4, n & 1);
      line(Line::D5, n & 2);
      line(Line::D6, n & 4);
      line(Line::D7, n & 8);
      line(Line::En, false);
    };
    auto byte = [&](bool rs, std::uint8_t v) {
      line(Line::Rs, rs);
      nibble(v >> 4);
      nibble(v & 0xF);
      now += milliseconds(2);
    };
    c.power_on(0);
    line(Line::Rw, false);
    line(Line::Rs, false);
    now = milliseconds(20);
    if (s.four_bit) {
      nibble(0x2);  // 8-bit: function set, 4-bit interface
      now += milliseconds(2);
      byte(false, 0x28);
      byte(false, 0x0C);
      byte(true, 'x');  // something on the screen to be cleared
      if (s.pending) {
        line(Line::Rs, false);
        nibble(*s.pending);
      }
    }
    EXPECT_EQ(b.pending_nibbles(), s.pending ? 1u : 0u);
    now += milliseconds(2);
    line(Line::Rs, false);
    for (int i = 0; i < 3; ++i) {
      nibble(0x3);
      now += microseconds(2500);
    }
    EXPECT_TRUE(c.eight_bit_interface());
    nibble(0x2);
    now += microseconds(500);
    EXPECT_FALSE(c.eight_bit_interface());
    for (std::uint8_t command : {0x28, 0x08, 0x01, 0x06, 0x0C}) byte(false, command);
    byte(true, 'O');
    byte(true, 'K');
    EXPECT_EQ(c.screen().rows[0], "OK              ");
    EXPECT_EQ(c.screen().rows[1], kBlankRow);
    EXPECT_EQ(b.pending_nibbles(), 0u);
    EXPECT_FALSE(fresh_diagnostics.any(Diagnostics::Kind::Warning));
  }
}

TEST_F(Hd44780Test, BusyTimesFromTheDatasheet) {
  wait(milliseconds(40));
  initialise();
  struct Case {
    const char* name;
    bool rs;
    std::uint8_t byte;
    SimDuration busy;
  };
  const Case cases[] = {
      {"clear display", false, 0x01, microseconds(1520)},
      {"return home", false, 0x02, microseconds(1520)},
      {"return home, low bit set", false, 0x03, microseconds(1520)},
      {"entry mode", false, 0x06, microseconds(37)},
      {"display on/off", false, 0x0C, microseconds(37)},
      {"cursor shift", false, 0x14, microseconds(37)},
      {"function set", false, 0x28, microseconds(37)},
      {"CGRAM address", false, 0x40, microseconds(37)},
      {"DDRAM address", false, 0x80, microseconds(37)},
      {"data write", true, 'A', microseconds(37)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_byte(c.rs, c.byte);
    const SimTime latched = t - step;  // the second nibble's falling edge
    EXPECT_TRUE(controller.busy(latched + c.busy - 1));
    EXPECT_FALSE(controller.busy(latched + c.busy));
    wait(milliseconds(2));
  }
}

TEST_F(Hd44780Test, StatusReadGivesBusyFlagThenAddressCounterUpdatedAfterTheBusyFlagFalls) {
  wait(milliseconds(40));
  initialise();
  write_byte(false, 0x85);  // DDRAM address 5
  wait(microseconds(50));
  write_byte(true, 'A');
  const SimTime latched = t - step;
  // During the write: busy, and the counter still at 5.
  EXPECT_EQ(read_byte(false), 0x80 | 0x05);
  const SimDuration t_add = Hd44780Timing{}.address_update;
  // After the busy flag falls the counter needs tADD more to show 6.
  at(latched + microseconds(37) - step);  // the first read strobe rises as the busy flag falls
  EXPECT_EQ(read_byte(false), 0x05);
  at(latched + microseconds(37) + t_add);
  EXPECT_EQ(read_byte(false), 0x06);
}

TEST_F(Hd44780Test, DrivesTheDataLinesOnlyDuringARead) {
  wait(milliseconds(40));
  initialise();
  write_byte(false, 0xC3);
  wait(microseconds(50));
  drives.clear();
  write_byte(true, 'A');  // busy, the counter still showing 0x43
  select(false, true);
  const SimTime rise = t;
  const auto high = read_nibble();
  const auto low = read_nibble();
  EXPECT_EQ(high, 0x8 | 0x4);  // busy flag on D7, AC6..4
  EXPECT_EQ(low, 0x3);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0].when, rise + nanoseconds(160));  // tDDR after E rose
  EXPECT_EQ(drives[1].when, rise + step);             // released as E falls
  EXPECT_FALSE(drives[1].nibble.has_value());
  EXPECT_FALSE(drives[3].nibble.has_value());
  // Nothing is driven on a write, nor when E rises with R/W low.
  drives.clear();
  write_byte(true, 'z');
  EXPECT_TRUE(drives.empty());
}

TEST_F(Hd44780Test, ReadStrobesCountForTheNibblePairing) {
  wait(milliseconds(40));
  initialise();
  write_byte(false, 0x80 | 0x25);
  wait(microseconds(50));
  // A high nibble, then a status read: the read's first strobe is taken as
  // the second half of the byte, so it shows the counter's low nibble.
  select(true, false);
  write_nibble(0x4);
  EXPECT_EQ(bus.pending_nibbles(), 1u);
  select(false, true);
  EXPECT_EQ(read_nibble(), 0x5);  // the counter's low nibble, not busy flag and AC6..4
  EXPECT_EQ(bus.pending_nibbles(), 0u);
  // The byte's second half never came as a write: nothing was written.
  EXPECT_EQ(controller.ddram(0x00), 0x20);
}

TEST_F(Hd44780Test, DataReadReturnsRamAndMovesTheCounter) {
  wait(milliseconds(40));
  initialise();
  write_text("AB");
  write_byte(false, 0x80);
  wait(microseconds(50));
  EXPECT_EQ(read_byte(true), 'A');
  wait(microseconds(50));
  EXPECT_EQ(read_byte(true), 'B');
  wait(microseconds(50));
  EXPECT_EQ(read_byte(false), 0x02);
}

TEST_F(Hd44780Test, WriteWhileBusyIsReportedAndNotAccepted) {
  wait(milliseconds(40));
  initialise();
  write_byte(false, 0x01);  // clear: busy for 1.52 ms
  wait(microseconds(100));
  write_byte(true, 'X');
  wait(milliseconds(2));
  write_byte(true, 'Y');
  EXPECT_EQ(row(0), "Y               ");
  EXPECT_EQ(warnings(), std::vector<std::string>{"display: byte written while busy, not accepted"});
}

TEST_F(Hd44780Test, DdramRunsFromTheEndOfOneRowIntoTheOther) {
  wait(milliseconds(40));
  initialise();
  write_byte(false, 0x80 | 0x26);
  wait(microseconds(50));
  write_text("abc");  // 0x26, 0x27, then 0x40
  EXPECT_EQ(controller.ddram(0x26), 'a');
  EXPECT_EQ(controller.ddram(0x27), 'b');
  EXPECT_EQ(controller.ddram(0x40), 'c');
  EXPECT_EQ(row(1), "c               ");
  write_byte(false, 0x80 | 0x67);
  wait(microseconds(50));
  write_text("de");  // 0x67, then back to 0x00
  EXPECT_EQ(controller.ddram(0x67), 'd');
  EXPECT_EQ(row(0), "e               ");
  // Decrementing runs the other way: 0x40 -> 0x27.
  write_byte(false, 0x04);  // entry mode: decrement
  wait(microseconds(50));
  write_byte(false, 0x80 | 0x40);
  wait(microseconds(50));
  write_text("fg");
  EXPECT_EQ(controller.ddram(0x40), 'f');
  EXPECT_EQ(controller.ddram(0x27), 'g');
  EXPECT_EQ(controller.address_counter(t), 0x26);
}

TEST_F(Hd44780Test, ScreenIsBlankWhileTheDisplayIsOffAndKeepsItsText) {
  wait(milliseconds(40));
  initialise();
  std::vector<Hd44780Screen> seen;
  controller.on_screen_change([&](const Hd44780Screen& s, SimTime) { seen.push_back(s); });
  write_text("on");
  write_byte(false, 0x08);
  wait(microseconds(50));
  EXPECT_EQ(row(0), kBlankRow);
  write_byte(false, 0x0C);
  wait(microseconds(50));
  EXPECT_EQ(row(0), "on              ");
  ASSERT_EQ(seen.size(), 4u);  // "o", "on", blank, "on" again
  EXPECT_EQ(seen[2].rows[0], kBlankRow);
}

TEST_F(Hd44780Test, ShowsNonPrintableCodesAsQuestionMarks) {
  wait(milliseconds(40));
  initialise();
  write_text(std::string("a\x7F\x1F~\xB0", 5));
  EXPECT_EQ(row(0), "a??~?           ");
}

TEST_F(Hd44780Test, DisplayShiftMovesTheWindowOverEachRow) {
  wait(milliseconds(40));
  initialise();
  write_text("0123456789ABCDEFGHIJ");
  write_byte(false, 0x18);  // display shift left
  wait(microseconds(50));
  EXPECT_EQ(row(0), "123456789ABCDEFG");
  write_byte(false, 0x1C);  // and right twice: cell 39 comes into column 0
  wait(microseconds(50));
  write_byte(false, 0x1C);
  wait(microseconds(50));
  EXPECT_EQ(row(0), " 0123456789ABCDE");
  write_byte(false, 0x02);  // return home undoes the shift
  wait(milliseconds(2));
  EXPECT_EQ(row(0), "0123456789ABCDEF");
}

TEST_F(Hd44780Test, FloatingEnableCountsAsLow) {
  wait(milliseconds(40));
  initialise();
  // A chip reset in the middle of a strobe lets every pin float: E's fall
  // latches the nibble, leaving half a byte.
  select(false, false);
  set(Line::En, true);
  wait(step);
  set_data(0x8);
  wait(step);
  set(Line::En, std::nullopt);
  EXPECT_EQ(bus.pending_nibbles(), 1u);
}

TEST_F(Hd44780Test, BusTimingBelowTheMinimumsIsReported) {
  struct Case {
    const char* name;
    SimDuration address_to_enable, enable_width, data_to_fall, fall_to_change, rise_to_rise;
    const char* warning;  // nullptr: none
  };
  const SimDuration ok = nanoseconds(600);
  const Case cases[] = {
      {"all above the minimums", ok, ok, ok, ok, ok, nullptr},
      {"exactly the minimums", nanoseconds(40), nanoseconds(230), nanoseconds(80), nanoseconds(10),
       nanoseconds(500), nullptr},
      {"short E pulse", ok, nanoseconds(200), nanoseconds(100), ok, ok, "display: E pulse shorter than 230 ns (PWEH)"},
      {"short E cycle", ok, nanoseconds(250), nanoseconds(100), nanoseconds(100), nanoseconds(450),
       "display: E cycle shorter than 500 ns (tcycE)"},
      {"short address set-up", nanoseconds(30), ok, ok, ok, ok,
       "display: RS or R/W set up less than 40 ns before E rose (tAS)"},
      {"short data set-up", ok, ok, nanoseconds(70), ok, ok,
       "display: data set up less than 80 ns before E fell (tDSW)"},
      {"short hold", ok, ok, ok, nanoseconds(5), ok, "display: data changed sooner than 10 ns after E fell (tH)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scheduler s;
    Diagnostics d;
    Hd44780Controller ctl;
    Hd44780Bus b(ctl, s, d);
    ctl.power_on(0);
    SimTime now = milliseconds(20);
    b.set_line(Line::En, false, now);
    b.set_line(Line::Rw, false, now);
    b.set_line(Line::Rs, false, now);
    // Strobe one: address set-up, E pulse with the data set up before the fall.
    now += c.address_to_enable;
    b.set_line(Line::En, true, now);
    const SimTime rise = now;
    b.set_line(Line::D4, false, rise + c.enable_width - c.data_to_fall);
    b.set_line(Line::En, false, now = rise + c.enable_width);
    // A data change after the fall, then the next strobe.
    b.set_line(Line::D4, true, now += c.fall_to_change);
    b.set_line(Line::En, true, std::max(now + nanoseconds(1), rise + c.rise_to_rise));
    std::vector<std::string> got;
    for (const auto& r : d.reports()) got.push_back(r.message);
    if (c.warning) {
      EXPECT_EQ(got, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(got.empty()) << got.front();
    }
  }
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

// What the glass shows cell by cell, for drawing: the codes as stored (not
// '?' for the ROM's other characters), CGRAM's patterns, and the cursor on
// the cell the counter addresses, through a shift; nothing lit while off.
TEST_F(Hd44780Test, GlassGivesCodesPatternsAndTheCursorCell) {
  wait(milliseconds(40));
  initialise();
  write_byte(false, 0x40 | 0x08);  // CGRAM address of character 1
  wait(microseconds(50));
  for (std::uint8_t b : {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0x00}) {
    write_byte(true, b);
    wait(microseconds(50));
  }
  write_byte(false, 0x80 | 0x40);  // row 1, column 0
  wait(microseconds(50));
  write_text(std::string("\x01\xDF" "C", 3));
  write_byte(false, 0x0F);  // display on, cursor and blink
  wait(microseconds(50));
  Hd44780Glass g = controller.glass();
  EXPECT_TRUE(g.on);
  EXPECT_TRUE(g.two_lines);
  EXPECT_TRUE(g.cursor);
  EXPECT_TRUE(g.blink);
  EXPECT_EQ(g.codes[1][0], 0x01);
  EXPECT_EQ(g.codes[1][1], 0xDF);
  EXPECT_EQ(g.codes[1][2], 'C');
  EXPECT_EQ(g.codes[0][0], 0x20);
  EXPECT_EQ(g.cgram[8], 0x1F);
  EXPECT_EQ(g.cgram[9], 0x11);
  EXPECT_EQ(g.cursor_row, 1);
  EXPECT_EQ(g.cursor_column, 3);
  write_byte(false, 0x18);  // display shift left: the cursor's cell moves to column 2
  wait(microseconds(50));
  g = controller.glass();
  EXPECT_EQ(g.cursor_column, 2);
  EXPECT_EQ(g.codes[1][0], 0xDF);
  write_byte(false, 0x80 | 0x20);  // a cell out of the window: no cursor shown
  wait(microseconds(50));
  EXPECT_EQ(controller.glass().cursor_row, -1);
  write_byte(false, 0x08);
  wait(microseconds(50));
  EXPECT_FALSE(controller.glass().on);
}

}  // namespace
}  // namespace vboard
