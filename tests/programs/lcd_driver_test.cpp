// The display driver on the board (test image lcd_probe), from what the
// display's controller takes off its bus and from the bus lines themselves:
// the start-up sequence, positioning commands and texts, the nibble order on
// the pins, the busy-flag wait, and its bound when no display answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "lcd_probe/results.h"
#include "parts/hd44780_module.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr std::uint8_t kD7 = 0, kD6 = 1, kD5 = 2, kD4 = 3, kEn = 10, kRw = 11;

// Every level change of port C's pins.
class PortTrace final : public PinObserver {
 public:
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override { changes.push_back({when, pin, level}); }
  PinLevel level_at(std::uint8_t pin, SimTime t) const {
    PinLevel level = PinLevel::Floating;
    for (const PinChange& c : changes)
      if (c.pin.pin == pin && c.time <= t) level = c.level;
    return level;
  }
  // Rising edges of EN while RW is high, in [from, to): read strobes.
  std::vector<SimTime> read_strobes(SimTime from, SimTime to) const {
    std::vector<SimTime> out;
    for (const PinChange& c : changes)
      if (c.pin.pin == kEn && c.level == PinLevel::High && c.time >= from && c.time < to &&
          level_at(kRw, c.time) == PinLevel::High)
        out.push_back(c.time);
    return out;
  }
  std::vector<PinChange> changes;
};

struct DriverRun {
  explicit DriverRun(bool with_display, SimTime until = milliseconds(300))
      : run(ProgramRun::test_image("lcd_probe", with(with_display))), lcd(run.board().display()) {
    run.chip().port('C').add_observer(bus);
    if (lcd) lcd->add_write_observer([this](const Hd44780Write& w) { writes.push_back(w); });
    run.run_until(until);
  }
  // The n-th high phase of a marker pin: [rise, fall).
  std::pair<SimTime, SimTime> window(const char* marker) {
    const auto t = run.change_times(marker);
    EXPECT_EQ(t.size(), 3u) << marker << ": set-up low, then one pulse";
    return t.size() == 3 ? std::pair{t[1], t[2]} : std::pair{SimTime{0}, SimTime{0}};
  }
  std::vector<Hd44780Write> writes_in(std::pair<SimTime, SimTime> w) const {
    std::vector<Hd44780Write> out;
    for (const Hd44780Write& x : writes)
      if (x.time >= w.first && x.time < w.second) out.push_back(x);
    return out;
  }

  static BoardOptions with(bool display) {
    BoardOptions options;
    options.display_present = display;
    return options;
  }

  ProgramRun run;
  Hd44780Module* lcd;
  PortTrace bus;
  std::vector<Hd44780Write> writes;  // every byte the controller took
};

std::vector<std::uint8_t> bytes(const std::vector<Hd44780Write>& writes, std::optional<bool> rs = std::nullopt) {
  std::vector<std::uint8_t> out;
  for (const Hd44780Write& w : writes)
    if (!rs || w.rs == *rs) out.push_back(w.byte);
  return out;
}

TEST(LcdDriver, StartUpIsInitialisationByInstructionThenFourBitTwoLines) {
  DriverRun d(true);
  // The four bare nibbles arrive as 8-bit bytes with D0-D3 high; the rest as
  // 4-bit pairs.
  EXPECT_EQ(bytes(d.writes_in(d.window("PB8"))),
            (std::vector<std::uint8_t>{0x3F, 0x3F, 0x3F, 0x2F, 0x28, 0x08, 0x01, 0x06, 0x0C}));
  const Hd44780Controller& c = d.lcd->controller();
  EXPECT_FALSE(c.eight_bit_interface());
  EXPECT_TRUE(c.two_lines());
  for (const Hd44780Write& w : d.writes) EXPECT_TRUE(w.accepted) << format_seconds(w.time);
  EXPECT_TRUE(d.run.chip().diagnostics.reports().empty()) << d.run.chip().diagnostics.reports().front().message;
}

TEST(LcdDriver, PositioningAndTexts) {
  DriverRun d(true);
  std::vector<std::pair<bool, std::uint8_t>> got;
  for (const Hd44780Write& w : d.writes_in(d.window("PB9"))) got.push_back({w.rs, w.byte});
  std::vector<std::pair<bool, std::uint8_t>> expected = {
      {false, 0x87}, {false, 0xC6}, {false, 0xCC}, {false, 0x80},  // (7, 0), (6, 1), (12, 1), (0, 0)
      {false, 0x83}, {false, 0xC5},                                // rows 2 and 3 land on rows 0 and 1
      {false, 0xC4},                                               // "" at (4, 1): the positioning only
      {false, 0x5A},                                               // a raw command
      {false, 0x80}};
  // The long text runs on past column 15 in one go, nothing between.
  for (char ch : std::string("0123456789ABCDEFGHIJ")) expected.push_back({true, static_cast<std::uint8_t>(ch)});
  expected.push_back({false, 0xC0});
  for (char ch : std::string("row1")) expected.push_back({true, static_cast<std::uint8_t>(ch)});
  EXPECT_EQ(got, expected);
}

TEST(LcdDriver, LongTextRunsIntoTheRowsHiddenPart) {
  const SimTime texts_done = DriverRun(true).window("PB9").second;  // the run is deterministic
  DriverRun d(true, texts_done);
  const Hd44780Controller& c = d.lcd->controller();
  EXPECT_EQ(d.lcd->screen().rows[0], "0123456789ABCDEF");
  EXPECT_EQ(d.lcd->screen().rows[1], "row1            ");
  EXPECT_EQ(c.ddram(0x10), 'G');  // past the visible part of row 0
  EXPECT_EQ(c.ddram(0x13), 'J');
  EXPECT_EQ(c.ddram(0x14), 0x20);
}

TEST(LcdDriver, CommandNibblesOnThePinsHighNibbleFirst) {
  DriverRun d(true);
  const auto w = d.writes_in(d.window("PB9"));
  const Hd44780Write* raw = nullptr;
  for (const Hd44780Write& x : w)
    if (!x.rs && x.byte == 0x5A) raw = &x;
  ASSERT_NE(raw, nullptr);
  // The second falling edge of EN is the byte's; the first is just before it.
  std::vector<SimTime> falls;
  for (const PinChange& c : d.bus.changes)
    if (c.pin.pin == kEn && c.level == PinLevel::Low && c.time <= raw->time) falls.push_back(c.time);
  ASSERT_GE(falls.size(), 2u);
  const SimTime first = falls[falls.size() - 2], second = falls.back();
  EXPECT_EQ(second, raw->time);
  struct Expect {
    SimTime at;
    PinLevel d4, d5, d6, d7;
  };
  using L = PinLevel;
  for (const Expect& e : {Expect{first, L::High, L::Low, L::High, L::Low},      // 0x5
                          Expect{second, L::Low, L::High, L::Low, L::High}}) {  // 0xA
    EXPECT_EQ(d.bus.level_at(kD4, e.at), e.d4) << "D4 (PC3)";
    EXPECT_EQ(d.bus.level_at(kD5, e.at), e.d5) << "D5 (PC2)";
    EXPECT_EQ(d.bus.level_at(kD6, e.at), e.d6) << "D6 (PC1)";
    EXPECT_EQ(d.bus.level_at(kD7, e.at), e.d7) << "D7 (PC0)";
  }
}

// The wait ends at the first status read after the busy flag falls: the last
// poll of each transfer finds the controller ready, the one before it busy.
// With the high nibble read second, the busy flag would come from AC3, which
// is set for some of the addresses written and clear for others.
TEST(LcdDriver, BusyWaitEndsAtTheFirstPollAfterTheBusyFlagFalls) {
  DriverRun d(true);
  const auto w = d.writes;
  ASSERT_GT(w.size(), 20u);
  const Hd44780Timing timing;
  const SimDuration data_valid = Hd44780BusTiming{}.read_data_delay;
  for (std::size_t i = 4; i + 1 < w.size(); ++i) {  // from the first polled command on
    const bool long_one = !w[i].rs && (w[i].byte == 0x01 || (w[i].byte & 0xFE) == 0x02);
    const SimTime ready = w[i].time + (long_one ? timing.clear_or_home : timing.instruction);
    const auto strobes = d.bus.read_strobes(w[i].time, w[i + 1].time);
    ASSERT_GE(strobes.size(), 2u) << "transfer " << i;
    ASSERT_EQ(strobes.size() % 2, 0u) << "status reads are nibble pairs";
    EXPECT_GE(strobes[strobes.size() - 2] + data_valid, ready) << "transfer " << i << " ended while busy";
    if (strobes.size() >= 4)
      EXPECT_LT(strobes[strobes.size() - 4] + data_valid, ready) << "transfer " << i << " polled on when ready";
  }
}

// No display: D7 reads high through the status read's pull-up, so every poll
// finds "busy"; each transfer returns after its bound of status reads.
TEST(LcdDriver, WithoutADisplayEachTransferReturnsAfterItsBound) {
  DriverRun d(false);
  const auto r = d.run.ram_object<lcd_probe::Results>("probe_results");
  const std::uint32_t polls = r.busy_polls, polls_long = r.busy_polls_long;
  EXPECT_EQ(r.done, probe::kDone);
  EXPECT_GT(polls, 0u);
  EXPECT_GT(polls_long, polls);
  const auto data = d.window("PB10");
  const auto clear = d.window("PB11");
  EXPECT_EQ(d.bus.read_strobes(data.first, data.second).size(), 2 * polls);
  EXPECT_EQ(d.bus.read_strobes(clear.first, clear.second).size(), 2 * polls_long);
}

}  // namespace
}  // namespace vboard::testing
