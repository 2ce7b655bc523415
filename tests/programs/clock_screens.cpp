/*
 * Records what the display shows and takes while a program runs, and changes chip registers from
 * outside over the bus. The constructor attaches the observers before run_until is first called,
 * so running fills the screen log, the byte list and the port C trace, which the queries then
 * filter. Register writes land at the instant the run has reached: run to a time, write, run on.
 */
#include "clock_screens.h"

#include <gtest/gtest.h>

namespace vboard::testing {

namespace {
constexpr std::uint32_t kNvicIspr0 = 0xE000E200, kRtcIrqBit = 1u << 3;
constexpr std::uint32_t kRtcCrl = 0x40002804, kRtcCnth = 0x40002818, kRtcCntl = 0x4000281C;
constexpr std::uint32_t kCnf = 1u << 4;
constexpr std::uint32_t kRccBdcr = 0x40021020, kLseOn = 1u << 0;
constexpr std::uint8_t kEnPin = 10, kRwPin = 11;
}  // namespace

std::vector<Shown> ScreenLog::lasting(SimDuration span) const {
  std::vector<Shown> out;
  // A screen lasts until the next entry: with entries at 0, 2 and 10 ms and a span of 5 ms, the
  // first is dropped and the other two are kept.
  for (std::size_t i = 0; i < shown_.size(); ++i)
    if (i + 1 == shown_.size() || shown_[i + 1].time - shown_[i].time >= span) out.push_back(shown_[i]);
  return out;
}

// Among entries with equal times the later one wins. The pointer is into the log, so a later add
// may invalidate it.
const Shown* ScreenLog::at(SimTime t) const {
  const Shown* found = nullptr;
  for (const Shown& s : shown_)
    if (s.time <= t) found = &s;
  return found;
}

class ClockRun::PortTrace final : public PinObserver {
 public:
  void on_pin_change(PinId pin, PinLevel level, SimTime when) override {
    if (pin.pin == kRwPin) rw_high = level == PinLevel::High;
    if (pin.pin == kEnPin && level != PinLevel::High && !rw_high) falls.push_back(when);
  }
  // Starts high so that EN falls before RW is first reported low do not count as writes.
  bool rw_high = true;
  std::vector<SimTime> falls;  // of write strobes
};

ClockRun::ClockRun(BoardOptions options, const std::string& image, bool test_image)
    : program(test_image ? ProgramRun::test_image(image, options) : ProgramRun(image, options)),
      port_c_(std::make_unique<PortTrace>()) {
  program.chip().port('C').add_observer(*port_c_);
  if (Hd44780Module* lcd = program.board().display()) {
    lcd->add_screen_observer([this](const Hd44780Screen& s, SimTime when) { log.add(s, when); });
    lcd->add_write_observer([this](const Hd44780Write& w) { display_writes.push_back(w); });
  }
}

Hd44780Module& ClockRun::display() {
  Hd44780Module* lcd = program.board().display();
  if (!lcd) throw std::logic_error("the board has no display");
  return *lcd;
}

std::vector<SimTime> ClockRun::enable_falls(SimTime from, SimTime to) const {
  std::vector<SimTime> out;
  for (SimTime t : port_c_->falls)
    if (t >= from && t < to) out.push_back(t);
  return out;
}

// Defined here because unique_ptr needs the complete PortTrace to delete it.
ClockRun::~ClockRun() = default;

std::vector<std::string> ClockRun::display_warnings() {
  std::vector<std::string> out;
  for (const auto& r : program.board().diagnostics().reports())
    if (r.message.rfind("display:", 0) == 0) out.push_back(r.message);
  return out;
}

// Zero bits written to ISPR have no effect, so no read is needed first.
void ClockRun::pend_rtc_interrupt() { EXPECT_TRUE(program.chip().bus.write(kNvicIspr0, kRtcIrqBit, 4)); }

void ClockRun::set_rtc_counter(std::uint32_t value) {
  Bus& bus = program.chip().bus;
  const std::uint32_t crl = bus.read(kRtcCrl, 4).value_or(0);
  EXPECT_TRUE(bus.write(kRtcCrl, crl | kCnf, 4));
  // The counter is split over two 16-bit registers: 0x00015180 goes in as 0x0001 and 0x5180. Both
  // halves must be written before CNF is cleared, which starts the update.
  EXPECT_TRUE(bus.write(kRtcCnth, value >> 16, 4));
  EXPECT_TRUE(bus.write(kRtcCntl, value & 0xFFFF, 4));
  EXPECT_TRUE(bus.write(kRtcCrl, (crl | 0x0F) & ~kCnf, 4));  // flags written 1: left alone
}

void ClockRun::stop_watch_crystal() {
  Bus& bus = program.chip().bus;
  const std::uint32_t bdcr = bus.read(kRccBdcr, 4).value_or(0);
  EXPECT_TRUE(bus.write(kRccBdcr, bdcr & ~kLseOn, 4));
}

}  // namespace vboard::testing
