// GPIO pin resolution, the set/reset and lock registers, AFIO's EXTI port
// selection, and EXTI edge detection up to the interrupt lines.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "board/chip_wiring.h"
#include "common/diagnostics.h"
#include "fakes.h"
#include "periph/afio.h"
#include "periph/exti.h"
#include "periph/gpio.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

// CNF/MODE nibbles.
constexpr std::uint32_t kAnalog = 0x0, kFloating = 0x4, kPull = 0x8, kPushPull = 0x3, kOpenDrain = 0x7,
                        kAltPushPull = 0xB, kAltOpenDrain = 0xF;

// Fixture with one port, index 0, which diagnostics name PA. The observer is attached before any
// test writes a register, so pins.events holds each level change from the start, including those a
// test's own setup causes. Tests that compare the whole record clear it first.
class GpioTest : public ::testing::Test {
 protected:
  GpioTest() : port(0, scheduler, diagnostics) { port.add_observer(pins); }

  // Replaces one pin's CNF/MODE nibble by read-modify-write and leaves the other seven in the
  // register as they were. Pins 0-7 are in CRL and 8-15 in CRH, four bits each: pin 9 gives CRH
  // and shift 4. It goes through the registers, as a program would, so a locked pin ignores it.
  void configure(std::uint8_t pin, std::uint32_t nibble) {
    const std::uint32_t offset = pin < 8 ? GpioPort::kCrl : GpioPort::kCrh;
    const unsigned shift = 4 * (pin % 8);
    port.write(offset, (port.read(offset, 4) & ~(0xFu << shift)) | (nibble << shift), 4);
  }
  std::uint32_t idr() { return port.read(GpioPort::kIdr, 4); }

  Scheduler scheduler;
  Diagnostics diagnostics;
  GpioPort port;
  test::RecordingObserver pins;
};

// One row of the table: the configuration, the output data bit, and what the board and a
// peripheral apply, then the expected result. level and idr are separate because they can differ:
// an analog pin driven high is High but reads 0, and a Floating pin reads 0 too.
struct PinCase {
  const char* name;
  std::uint32_t config;
  // For an input with CNF 10 this bit picks the pull direction: 1 is pull-up, 0 is pull-down.
  bool odr;
  ExternalDrive external;
  // Empty means set_alternate_output is not called at all, which is a different case from driving
  // low: a silent peripheral leaves an alternate push-pull pin Floating.
  std::optional<bool> alternate;  // a peripheral driving the pin at this level
  PinLevel level;
  bool idr;
  // Defaults to false so that only a row expecting a contention warning has to name it.
  bool conflict = false;
};

// Sets up each row on a port of its own, then compares the pin level, the input data bit and
// whether a warning was given.
TEST_F(GpioTest, PinResolutionTable) {
  using E = ExternalDrive;
  using L = PinLevel;
  const PinCase cases[] = {
      {"floating input alone", kFloating, 0, E::None, {}, L::Floating, 0},
      {"floating input, board pull-up (released key)", kFloating, 0, E::PullUp, {}, L::High, 1},
      {"floating input, pressed key", kFloating, 0, E::StrongLow, {}, L::Low, 0},
      {"input with pull-up", kPull, 1, E::None, {}, L::High, 1},
      {"input with pull-down", kPull, 0, E::None, {}, L::Low, 0},
      {"pull-down against the board's pull-up", kPull, 0, E::PullUp, {}, L::High, 1},
      {"analog: level seen, IDR reads 0", kAnalog, 0, E::StrongHigh, {}, L::High, 0},
      {"push-pull high", kPushPull, 1, E::None, {}, L::High, 1},
      {"push-pull low", kPushPull, 0, E::PullUp, {}, L::Low, 0},
      {"push-pull high shorted low", kPushPull, 1, E::StrongLow, {}, L::Low, 0, true},
      {"open-drain released", kOpenDrain, 1, E::None, {}, L::Floating, 0},
      {"open-drain released, pull-up", kOpenDrain, 1, E::PullUp, {}, L::High, 1},
      {"open-drain pulling low", kOpenDrain, 0, E::PullUp, {}, L::Low, 0},
      {"AF push-pull, peripheral silent", kAltPushPull, 1, E::None, {}, L::Floating, 0},
      {"AF push-pull, peripheral high", kAltPushPull, 0, E::None, true, L::High, 1},
      {"AF push-pull, peripheral low", kAltPushPull, 1, E::None, false, L::Low, 0},
      {"AF open-drain, peripheral high", kAltOpenDrain, 0, E::PullUp, true, L::High, 1},
      {"AF open-drain, peripheral low", kAltOpenDrain, 1, E::PullUp, false, L::Low, 0},
      {"GP output ignores the peripheral", kPushPull, 0, E::None, true, L::Low, 0},
  };
  // Only the address matters here: it tells the port which peripheral output is speaking.
  const int source = 0;
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, because a warning stays on record: the shorted push-pull row would
    // otherwise make each later row look like a conflict.
    Diagnostics d;
    GpioPort p(1, scheduler, d);
    const std::uint8_t pin = 9;
    // Pin 9 is the second nibble of CRH, bits 4-7, and the others stay floating inputs. With kPull
    // (8) the value written is 0x4444'4484.
    p.write(GpioPort::kCrh, (0x4444'4444u & ~(0xFu << 4)) | (c.config << 4), 4);
    p.write(GpioPort::kOdr, c.odr ? 1u << pin : 0, 4);
    p.set_external(pin, c.external);
    if (c.alternate) p.set_alternate_output(pin, &source, AltOutput{true, *c.alternate}, scheduler.now());
    EXPECT_EQ(p.level(pin), c.level);
    EXPECT_EQ((p.read(GpioPort::kIdr, 4) >> pin) & 1u, c.idr ? 1u : 0u);
    // Compared both ways, so an unexpected warning fails the row as well. That covers the states
    // passed through while the row is set up, since d has been listening since the port was built.
    EXPECT_EQ(d.any(Diagnostics::Kind::Warning), c.conflict);
  }
}

TEST_F(GpioTest, TwoPeripheralsDrivingOnePinAreReported) {
  // Both hold 0, but they are distinct objects with distinct addresses, and so count as two
  // outputs.
  const int a = 0, b = 0;
  configure(3, kAltPushPull);
  port.set_alternate_output(3, &a, AltOutput{true, true}, 0);
  EXPECT_FALSE(diagnostics.any(Diagnostics::Kind::Warning));
  port.set_alternate_output(3, &b, AltOutput{true, false}, 0);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));
}

// A peripheral output that only changes its level takes the pin the short
// way while nothing else has a say; each step here changes what has one, and
// the pin, IDR and the observer must follow the resolution rules every time.
TEST_F(GpioTest, AnAlternateOutputsLevelChangesFollowTheResolutionRulesAsTheyChange) {
  const int a = 0, b = 0;
  const PinId pin{0, 5};
  // One action and the level the pin must have after it. Steps run on the same port and build on
  // each other, so their order is part of the test.
  struct Step {
    const char* name;
    std::function<void()> act;
    PinLevel level;
  };
  // Builds an action and does not drive anything yet. high is captured by value because the
  // parameter is gone by the time the step runs, while the time is read from the scheduler at that
  // moment.
  const auto drive = [&](const int& source, bool high) {
    return [&, high] { port.set_alternate_output(pin.pin, &source, AltOutput{true, high}, scheduler.now()); };
  };
  // The first step needs the trailing () to run the action that drive returns, as configuring the
  // pin alone would leave it Floating. The port must remember an output it currently ignores: a
  // goes low while the pin is an input, and the pin is Low as soon as the alternate mode returns.
  // With two outputs, the one that came first decides the level.
  const Step steps[] = {
      {"alternate push-pull, driven high", [&] { configure(pin.pin, kAltPushPull), drive(a, true)(); }, PinLevel::High},
      {"driven low", drive(a, false), PinLevel::Low},
      {"board pull-up: the output still wins", [&] { port.set_external(pin.pin, ExternalDrive::PullUp); }, PinLevel::Low},
      {"driven high over the pull-up", drive(a, true), PinLevel::High},
      {"board drives low: the board wins", [&] { port.set_external(pin.pin, ExternalDrive::StrongLow); }, PinLevel::Low},
      {"driven low against the board", drive(a, false), PinLevel::Low},
      {"driven high against the board", drive(a, true), PinLevel::Low},
      {"board lets go", [&] { port.set_external(pin.pin, ExternalDrive::None); }, PinLevel::High},
      {"a floating input ignores the output", [&] { configure(pin.pin, kFloating); }, PinLevel::Floating},
      {"driven low, still an input", drive(a, false), PinLevel::Floating},
      {"alternate again", [&] { configure(pin.pin, kAltPushPull); }, PinLevel::Low},
      {"a second output drives high too: the first one's level", drive(b, true), PinLevel::Low},
      {"the first goes high", drive(a, true), PinLevel::High},
      {"the second goes low: still the first one's", drive(b, false), PinLevel::High},
      {"the first goes low", drive(a, false), PinLevel::Low},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(port.level(pin.pin), step.level);
    // Low and Floating both read 0, so the input data bit alone could not tell them apart.
    EXPECT_EQ((idr() >> pin.pin) & 1u, step.level == PinLevel::High ? 1u : 0u);
    // Must stop the test here on failure, since back() on an empty vector is undefined.
    ASSERT_FALSE(pins.of(pin).empty());
    EXPECT_EQ(pins.of(pin).back().level, step.level);  // the observer heard the level the pin has
  }
  // Comparing the whole list checks count and order too. The output is high against the board's
  // low twice, when the board starts to drive and again after the output went low and high, yet
  // one message is expected. The same holds for the two outputs, which stay on the pin together
  // for four steps.
  std::vector<std::string> warnings;
  for (const Diagnostics::Report& r : diagnostics.reports()) warnings.push_back(r.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{"PA5: the chip drives high while the board drives low",
                                                "PA5: two peripheral outputs drive the pin at once"}));
}

TEST_F(GpioTest, BitSetResetRegisters) {
  port.write(GpioPort::kOdr, 0x00F0, 4);
  // The reset half is 0x0011 and the set half 0x0003: 0x00F0 without bits 0 and 4 is 0x00E0, and
  // with bits 0 and 1 set it is 0x00E3.
  port.write(GpioPort::kBsrr, 0x0011'0003, 4);  // set 0 and 1, reset 0 and 4: set wins for pin 0
  EXPECT_EQ(port.read(GpioPort::kOdr, 4), 0x00E3u);
  // 0x00E3 without bits 6 and 7 is 0x0023.
  port.write(GpioPort::kBrr, 0x00C0, 4);
  EXPECT_EQ(port.read(GpioPort::kOdr, 4), 0x0023u);
  // Offset 2 is bits 16-31 of the word, so 0x0002 resets pin 1 and 0x0023 becomes 0x0021. Taken as
  // the lower half it would set pin 1 instead and change nothing.
  port.write(GpioPort::kBsrr + 2, 0x0002, 2);  // halfword write to the reset half
  EXPECT_EQ(port.read(GpioPort::kOdr, 4), 0x0021u);
  EXPECT_EQ(port.read(GpioPort::kBsrr, 4), 0u);  // write-only
}

// Locking takes three writes with the key bit 1, 0, 1 and the same pin bits each time, here 0x0003
// for pins 0 and 1.
TEST_F(GpioTest, LockKeySequenceFreezesTheConfigurationOfLockedPins) {
  constexpr std::uint32_t kKey = 1u << 16;
  // A broken sequence does not lock.
  port.write(GpioPort::kLckr, kKey | 0x0003, 4);
  // The pin bits differ from the first write (0x0001 against 0x0003), which is what breaks the
  // sequence.
  port.write(GpioPort::kLckr, 0x0001, 4);
  port.write(GpioPort::kLckr, kKey | 0x0003, 4);
  EXPECT_EQ(port.read(GpioPort::kLckr, 4) & kKey, 0u);
  // Shows that nothing was locked, and leaves pin 0 a push-pull output for the checks after the
  // real lock.
  configure(0, kPushPull);
  EXPECT_EQ(port.mode(0), PinMode::OutputPushPull);

  port.write(GpioPort::kLckr, kKey | 0x0003, 4);
  port.write(GpioPort::kLckr, 0x0003, 4);
  port.write(GpioPort::kLckr, kKey | 0x0003, 4);
  // These two reads return different values, so their number and order matter: the key bit shows
  // only from the second one on.
  EXPECT_EQ(port.read(GpioPort::kLckr, 4), 0x0003u);        // read 0 ...
  EXPECT_EQ(port.read(GpioPort::kLckr, 4), kKey | 0x0003u);  // ... read 1: locked
  // Pin 0 must stay an output and pin 1 the floating input it has been since reset. Pin 2 is
  // outside the 0x0003 mask and takes its new mode.
  configure(0, kFloating);
  configure(1, kPushPull);
  configure(2, kPushPull);
  EXPECT_EQ(port.mode(0), PinMode::OutputPushPull);
  EXPECT_EQ(port.mode(1), PinMode::InputFloating);
  EXPECT_EQ(port.mode(2), PinMode::OutputPushPull);  // not locked
  port.write(GpioPort::kOdr, 1, 4);                  // data stays writable
  EXPECT_EQ(port.level(0), PinLevel::High);
  port.reset();
  configure(0, kFloating);
  EXPECT_EQ(port.mode(0), PinMode::InputFloating);
}

TEST_F(GpioTest, ObserversHearEveryLevelChangeWithItsTime) {
  configure(8, kPushPull);
  // Nothing is scheduled here; this just moves the clock so that the next change has a time of its
  // own.
  scheduler.run_until(microseconds(5));
  port.write(GpioPort::kBsrr, 1u << 8, 4);
  scheduler.run_until(microseconds(7));
  port.write(GpioPort::kBsrr, 1u << 8, 4);  // no change, no report
  port.write(GpioPort::kBrr, 1u << 8, 4);
  const auto events = pins.of(PinId{0, 8});
  // Three for four writes after the mode change and the time steps would be wrong by one: the mode
  // change, the set and the reset each change the level, while the repeated set does not. The
  // check also guards the indexing below.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, PinLevel::Low);  // floating -> driven low by the new mode
  EXPECT_EQ(events[1].level, PinLevel::High);
  EXPECT_EQ(events[1].time, microseconds(5));
  EXPECT_EQ(events[2].level, PinLevel::Low);
  EXPECT_EQ(events[2].time, microseconds(7));
}

// One write that changes several pins: each changed pin is heard once, lowest
// first, with its input-data bit; pins whose nibble or bit stayed are not.
TEST_F(GpioTest, AWriteReportsEachPinItChangesLowestFirst) {
  struct Listener final : PinInputListener {
    std::vector<std::pair<std::uint8_t, bool>> heard;
    void on_input_change(PinId pin, bool high, SimTime) override { heard.emplace_back(pin.pin, high); }
  } listener;
  port.add_input_listener(listener);
  // Pins 4, 9 and 15 are held high but are not touched by the write, so a port that reported too
  // much would show them. Pin 1 is the one whose input bit will fall.
  for (std::uint8_t pin : {1, 4, 9, 15}) port.set_external(pin, ExternalDrive::PullUp);
  // Drops what the pull-ups themselves caused, so that only the register write is judged.
  listener.heard.clear();
  pins.events.clear();
  // Pins 0, 1, 2 and 6 to push-pull outputs (ODR 0), pins 3-5 and 7 as they were.
  port.write(GpioPort::kCrl, 0x4344'4333, 4);
  std::vector<std::uint8_t> changed;
  for (const auto& e : pins.events) changed.push_back(e.pin.pin);
  EXPECT_EQ(changed, (std::vector<std::uint8_t>{0, 1, 2, 6}));  // 0, 2, 6 float -> low; 1 pulled up -> low
  // The observer hears levels, the listener input data bits. Pins 0, 2 and 6 go from Floating to
  // Low, which is 0 before and after, so only pin 1 is told.
  EXPECT_EQ(listener.heard, (std::vector<std::pair<std::uint8_t, bool>>{{1, false}}));
  pins.events.clear();
  listener.heard.clear();
  port.write(GpioPort::kBsrr, 0x0002'0045, 4);  // set 0, 2, 6; reset 1 (already low)
  changed.clear();
  for (const auto& e : pins.events) changed.push_back(e.pin.pin);
  EXPECT_EQ(changed, (std::vector<std::uint8_t>{0, 2, 6}));
  EXPECT_EQ(listener.heard, (std::vector<std::pair<std::uint8_t, bool>>{{0, true}, {2, true}, {6, true}}));
  for (std::uint8_t pin = 0; pin < 16; ++pin) {
    const PinMode expected = pin == 0 || pin == 1 || pin == 2 || pin == 6 ? PinMode::OutputPushPull
                                                                          : PinMode::InputFloating;
    // The braces turn the pin into an int, as a std::uint8_t would be printed as a character.
    EXPECT_EQ(port.mode(pin), expected) << int{pin};
  }
  port.reset();
  for (std::uint8_t pin = 0; pin < 16; ++pin) EXPECT_EQ(port.mode(pin), PinMode::InputFloating) << int{pin};
  // The board's pull-up is not part of the port's registers and outlasts the reset, so pin 4 is
  // High while pin 6, with nothing on it, floats.
  EXPECT_EQ(port.level(4), PinLevel::High);
  EXPECT_EQ(port.level(6), PinLevel::Floating);
}

// Several external drives at once: each pin is resolved and heard in the
// order given, as from one call per pin (not lowest first), and the deferred
// drivers hear of the change of contention once.
TEST_F(GpioTest, SeveralExternalDrivesAreHeardInTheOrderGiven) {
  struct Listener final : PinInputListener {
    std::vector<std::pair<std::uint8_t, bool>> heard;
    void on_input_change(PinId pin, bool high, SimTime) override { heard.emplace_back(pin.pin, high); }
  } listener;
  // Has no output to catch up on; it only counts how often the port reports a change in which pins
  // are heard.
  struct Driver final : DeferredPinDriver {
    int hearing_changes = 0;
    void bring_up_to_date() override {}
    void on_hearing_change(std::uint8_t) override { ++hearing_changes; }
  } driver;
  port.add_input_listener(listener);
  port.add_deferred_driver(driver);
  // Deliberately not in pin order, so that sorting by pin number would be noticed.
  const GpioPort::PinDrive drives[] = {
      {3, ExternalDrive::StrongHigh}, {1, ExternalDrive::StrongLow}, {2, ExternalDrive::PullUp}};
  port.set_external(drives);
  std::vector<std::pair<std::uint8_t, PinLevel>> changed;
  for (const auto& e : pins.events) changed.emplace_back(e.pin.pin, e.level);
  EXPECT_EQ(changed, (std::vector<std::pair<std::uint8_t, PinLevel>>{
                         {3, PinLevel::High}, {1, PinLevel::Low}, {2, PinLevel::High}}));
  // Pin 1 went from Floating to Low, and its data bit was 0 both times, so the listener is not
  // told.
  EXPECT_EQ(listener.heard, (std::vector<std::pair<std::uint8_t, bool>>{{3, true}, {2, true}}));
  EXPECT_EQ(driver.hearing_changes, 1) << "pins 3 and 1 became contested";
  EXPECT_TRUE(port.heard(1));

  // Back to pulls: no longer contested, told once more; a pin whose drive
  // does not change its level is not heard.
  pins.events.clear();
  // Pin 3 goes from a strong high to a pull-up and stays High, so only pin 1 has a level change to
  // report.
  const GpioPort::PinDrive released[] = {{1, ExternalDrive::PullUp}, {3, ExternalDrive::PullUp}};
  port.set_external(released);
  changed.clear();
  for (const auto& e : pins.events) changed.emplace_back(e.pin.pin, e.level);
  EXPECT_EQ(changed, (std::vector<std::pair<std::uint8_t, PinLevel>>{{1, PinLevel::High}}));
  EXPECT_EQ(driver.hearing_changes, 2);
  EXPECT_EQ(idr() & 0xE, 0xEu);
}

// A listener is told only of the pins it hears, as it answered when it last
// announced a change of its answers; a port without observers counts a pin
// as heard by the same answers.
TEST_F(GpioTest, ListenersAreToldOfThePinsTheyHear) {
  struct Listener final : PinInputListener {
    std::uint16_t hearing = 1u << 3;
    std::vector<std::uint8_t> told;
    void on_input_change(PinId pin, bool, SimTime) override { told.push_back(pin.pin); }
    bool hears(PinId pin) const override { return (hearing >> pin.pin) & 1u; }
    // The new mask must be in place before the announcement, because that is when the answers are
    // taken up.
    void hear(std::uint16_t pins) {
      hearing = pins;
      announce_hearing_change();
    }
  };
  Listener listener;
  // Without an observer, heard() on this port depends on the listener's answers alone.
  GpioPort quiet(1, scheduler, diagnostics);  // no observer
  port.add_input_listener(listener);
  quiet.add_input_listener(listener);
  // Gives each pin of both ports a rising and then a falling input bit. The pull-down at the end
  // leaves the bit 0, so a second call produces the same changes again.
  auto toggle_all = [&] {
    for (GpioPort* p : {&port, &quiet})
      for (std::uint8_t pin = 0; pin < 16; ++pin) {
        p->set_external(pin, ExternalDrive::PullUp);
        p->set_external(pin, ExternalDrive::PullDown);
      }
  };
  toggle_all();
  // Two changes of pin 3 on each of the two ports. Only the pin number is recorded, so the ports
  // look alike.
  EXPECT_EQ(listener.told, (std::vector<std::uint8_t>{3, 3, 3, 3}));
  EXPECT_TRUE(quiet.heard(3));
  EXPECT_FALSE(quiet.heard(5));
  listener.told.clear();
  listener.hear((1u << 5) | (1u << 15));
  toggle_all();
  // The single announcement reached both ports: each reports pins 5 and 15 twice, and pin 3 no
  // longer.
  EXPECT_EQ(listener.told, (std::vector<std::uint8_t>{5, 5, 15, 15, 5, 5, 15, 15}));
  EXPECT_FALSE(quiet.heard(3));
  EXPECT_TRUE(quiet.heard(15));
  EXPECT_TRUE(port.heard(3));  // its observer hears every pin
}

// The reserved input configuration (CNF 11, MODE 00) is reported for each pin
// that has it, and for no other nibble.
TEST_F(GpioTest, ReservedInputConfigurationIsReportedPerPin) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t config;
    std::vector<const char*> pins;
  };
  // The reserved nibble is 0xC. In 0x4C4C'4444 it is in positions 4 and 6, giving PB4 and PB6; in
  // CRH, position 0 is pin 8. The last row puts a 0xD on pin 4, which has CNF 11 as well but is an
  // output, so only PB6 is reported.
  const Case cases[] = {
      {GpioPort::kCrl, 0x4444'444C, {"PB0"}},
      {GpioPort::kCrh, 0xC444'4444, {"PB15"}},
      {GpioPort::kCrl, 0x4C4C'4444, {"PB4", "PB6"}},
      {GpioPort::kCrh, 0xCCCC'CCCC, {"PB8", "PB9", "PB10", "PB11", "PB12", "PB13", "PB14", "PB15"}},
      {GpioPort::kCrl, 0xBDB4'8D0F, {}},  // CNF 10/11 outputs and every input but CNF 11
      {GpioPort::kCrh, 0x0000'0000, {}},
      {GpioPort::kCrl, 0x0C0D'0B44, {"PB6"}},
  };
  for (const Case& c : cases) {
    Diagnostics d;
    GpioPort p(1, scheduler, d);
    p.write(c.offset, c.config, 4);
    std::vector<std::string> reported;
    // Picks out this message by its text, so other diagnostics do not count, and keeps the part
    // before the colon, which is the pin's name.
    for (const auto& r : d.reports())
      if (r.message.find("reserved input configuration") != std::string::npos)
        reported.push_back(r.message.substr(0, r.message.find(':')));
    // The expected names become strings first, as comparing const char pointers would compare
    // addresses.
    EXPECT_EQ(reported, std::vector<std::string>(c.pins.begin(), c.pins.end())) << std::hex << c.config;
  }
}

// Ports A and B both feed one EXTI, AFIO chooses between them for each line, and the chip's wiring
// table connects the outputs to the fake lines. afio is declared before exti because members are
// built in declaration order and exti is given a reference to it.
class ExtiTest : public ::testing::Test {
 protected:
  ExtiTest() : afio(diagnostics), exti(diagnostics, afio), pa(0, scheduler, diagnostics), pb(1, scheduler, diagnostics) {
    pa.add_input_listener(exti);
    pb.add_input_listener(exti);
    connect_interrupts(wiring_of("EXTI"), exti, irqs);
    // All pins start high like released keys, so press() is a falling edge and release() a rising
    // one. No trigger is selected yet, so these first edges leave nothing pending.
    for (std::uint8_t pin = 0; pin < 16; ++pin) {
      pa.set_external(pin, ExternalDrive::PullUp);
      pb.set_external(pin, ExternalDrive::PullUp);
    }
  }
  void press(GpioPort& port, std::uint8_t pin) { port.set_external(pin, ExternalDrive::StrongLow); }
  void release(GpioPort& port, std::uint8_t pin) { port.set_external(pin, ExternalDrive::PullUp); }

  Scheduler scheduler;
  Diagnostics diagnostics;
  Afio afio;
  Exti exti;
  GpioPort pa, pb;
  test::FakeInterruptLines irqs;
};

TEST_F(ExtiTest, FallingEdgeSetsPendingAndRaisesTheLineUntilCleared) {
  exti.write(Exti::kImr, 1, 4);
  exti.write(Exti::kFtsr, 1, 4);
  // The pin is already high, so this is no edge at all.
  release(pa, 0);
  EXPECT_EQ(exti.read(Exti::kPr, 4), 0u);
  press(pa, 0);
  EXPECT_EQ(exti.read(Exti::kPr, 4), 1u);
  EXPECT_TRUE(irqs.high(6));
  release(pa, 0);  // rising edge not selected
  EXPECT_TRUE(irqs.high(6));
  exti.write(Exti::kPr, 1, 4);  // write 1 to clear
  EXPECT_EQ(exti.read(Exti::kPr, 4), 0u);
  EXPECT_FALSE(irqs.high(6));
  exti.write(Exti::kPr, 0, 4);
  press(pa, 0);
  exti.write(Exti::kPr, 0, 4);  // writing 0 changes nothing
  EXPECT_TRUE(irqs.high(6));
}

TEST_F(ExtiTest, MaskedLineIsPendingWithoutInterrupt) {
  exti.write(Exti::kRtsr, 1u << 2, 4);
  press(pa, 2);
  release(pa, 2);
  EXPECT_EQ(exti.read(Exti::kPr, 4), 1u << 2);
  EXPECT_FALSE(irqs.high(8));
  // The pending bit was kept while masked, so unmasking raises the interrupt at once, without
  // another edge.
  exti.write(Exti::kImr, 1u << 2, 4);
  EXPECT_TRUE(irqs.high(8));
}

TEST_F(ExtiTest, LinesListenToThePortAfioSelects) {
  exti.write(Exti::kImr, 0xFFFF, 4);
  exti.write(Exti::kFtsr, 0xFFFF, 4);
  afio.write(Afio::kExticr1, 0x0001, 4);  // line 0 from port B
  // Port A's pin 0 still reaches the EXTI as a listener, but is not the selected source.
  press(pa, 0);
  EXPECT_EQ(exti.pending(), 0u);
  press(pb, 0);
  EXPECT_EQ(exti.pending(), 1u);
  // Grouped lines: 5-9 share IRQ 23, 10-15 share IRQ 40.
  press(pa, 7);
  EXPECT_TRUE(irqs.high(23));
  press(pa, 12);
  EXPECT_TRUE(irqs.high(40));
  exti.write(Exti::kPr, 1u << 7, 4);
  EXPECT_FALSE(irqs.high(23));
  EXPECT_TRUE(irqs.high(40));
}

TEST_F(ExtiTest, SoftwareInterruptSetsPending) {
  exti.write(Exti::kImr, 1u << 4, 4);
  // Neither trigger register is written, so the pending bit comes from this write and not from an
  // edge.
  exti.write(Exti::kSwier, 1u << 4, 4);
  EXPECT_EQ(exti.read(Exti::kPr, 4), 1u << 4);
  EXPECT_TRUE(irqs.high(10));
  exti.write(Exti::kPr, 1u << 4, 4);
  EXPECT_EQ(exti.read(Exti::kSwier, 4), 0u);  // cleared with its pending bit
  EXPECT_FALSE(irqs.high(10));
}

TEST_F(ExtiTest, PeripheralLineEdges) {
  exti.write(Exti::kImr, 1u << Exti::kRtcAlarmLine, 4);
  exti.write(Exti::kRtsr, 1u << Exti::kRtcAlarmLine, 4);
  // This line is fed directly by a peripheral's level and not by a port pin. Going from its
  // initial low to high is the rising edge selected above.
  exti.set_line_level(Exti::kRtcAlarmLine, true);
  EXPECT_TRUE(irqs.high(41));
}

}  // namespace
}  // namespace vboard
