// The core's cycle costs on a real driver: the display driver's counted
// start-up waits (empty iterations of a volatile counter, at 72 MHz with two
// flash wait states and the prefetch buffer on) last on the board what they
// last on the chip: about 50-70 ms, 5-7 ms and 1.0-1.4 ms.
#include <gtest/gtest.h>

#include <vector>

#include "parts/hd44780_module.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

TEST(CoreTiming, DisplayDriversCountedWaitsLastWhatTheyDoOnTheChip) {
  BoardOptions options;
  options.display_present = true;
  ProgramRun run = ProgramRun::test_image("lcd_probe", options);
  std::vector<Hd44780Write> writes;  // every byte the controller took
  run.board().display()->add_write_observer([&](const Hd44780Write& w) { writes.push_back(w); });
  run.run_until(milliseconds(300));
  const auto marker = run.change_times("PB8");
  ASSERT_GE(marker.size(), 2u);
  const SimTime start = marker[1];  // the probe raises PB8 just before LCD_Initialize
  ASSERT_GE(writes.size(), 5u);
  // 300000 iterations before the first bare nibble, 30000 after each of the
  // three 0x3 nibbles, 6000 after the 0x2.
  const struct {
    SimTime from, to;
    SimDuration least, most;
    const char* what;
  } waits[] = {
      {start, writes[0].time, milliseconds(50), milliseconds(70), "300000 iterations"},
      {writes[0].time, writes[1].time, milliseconds(5), milliseconds(7), "30000 iterations"},
      {writes[1].time, writes[2].time, milliseconds(5), milliseconds(7), "30000 iterations"},
      {writes[2].time, writes[3].time, milliseconds(5), milliseconds(7), "30000 iterations"},
      {writes[3].time, writes[4].time, microseconds(1000), microseconds(1400), "6000 iterations"},
  };
  for (const auto& w : waits) {
    EXPECT_GE(w.to - w.from, w.least) << w.what << ": " << format_seconds(w.to - w.from);
    EXPECT_LE(w.to - w.from, w.most) << w.what << ": " << format_seconds(w.to - w.from);
  }
}

}  // namespace
}  // namespace vboard::testing
