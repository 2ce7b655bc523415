/*
 * Checks the value change dump that VcdWriter produces, by driving it with hand-made pin changes
 * and reading back the stream. The constructor takes the pins and the timescale and writes the
 * header; on_pin_change then adds stamps and values, and finish closes the dump with an end stamp.
 * Times go in as quanta and must come out rounded down to the chosen unit, so many inputs sit just
 * beside a unit boundary.
 */
#include "output/vcd_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"

namespace vboard {
namespace {

using test::lines_of;

constexpr PinId kPA0{0, 0};
constexpr PinId kPB8{1, 8};
constexpr PinId kPC13{2, 13};
const VcdWriter::Timescale kPicoseconds{1, "1ps"};

TEST(VcdWriter, PicosecondsRoundDownExactly) {
  EXPECT_EQ(VcdWriter::to_picoseconds(0), 0u);
  EXPECT_EQ(VcdWriter::to_picoseconds(23), 0u);  // 23.06304 quanta per ps
  EXPECT_EQ(VcdWriter::to_picoseconds(24), 1u);
  EXPECT_EQ(VcdWriter::to_picoseconds(period_of(72'000'000)), 13'888u);
  EXPECT_EQ(VcdWriter::to_picoseconds(seconds(1)), 1'000'000'000'000u);
  // The result has 18 digits, more than a double can hold exactly, and scaling the largest time up
  // before dividing would overflow 64 bits, so this catches both shortcuts.
  EXPECT_EQ(VcdWriter::to_picoseconds(std::numeric_limits<SimTime>::max()), 799'840'093'661'093'750u);
}

// Reset levels, then a PB8 square wave with PA0 changing at the same instant as
// one edge, two PC13 changes closer than 1 ps, and a repeated level.
TEST(VcdWriter, WritesHeaderDumpvarsAndGroupedStamps) {
  std::ostringstream out;
  // The order of this list fixes the identifier codes: PA0 gets !, PB8 gets \" and PC13 gets #.
  VcdWriter vcd(out, {kPA0, kPB8, kPC13}, kPicoseconds);
  vcd.on_pin_change(kPA0, PinLevel::High, 0);
  vcd.on_pin_change(kPB8, PinLevel::Low, 0);
  vcd.on_pin_change(kPC13, PinLevel::Floating, 0);
  vcd.on_pin_change(kPB8, PinLevel::High, seconds(1));
  // Shares the stamp of the PB8 edge, and the values follow in the order reported, not in the
  // order of the pin list.
  vcd.on_pin_change(kPA0, PinLevel::Low, seconds(1));
  vcd.on_pin_change(kPB8, PinLevel::High, seconds(1) + 100);  // no change: no stamp
  vcd.on_pin_change(kPB8, PinLevel::Low, seconds(2));
  // 50 quanta are 2.17 ps and the 60 of the next call 2.60 ps, so both changes land on stamp
  // 2000000000002 and both values are kept, in order.
  vcd.on_pin_change(kPC13, PinLevel::Low, seconds(2) + 50);
  vcd.on_pin_change(kPC13, PinLevel::High, seconds(2) + 60);  // same ps as the one before
  vcd.finish(seconds(3) + period_of(72'000'000));
  EXPECT_EQ(out.str(),
            "$version vboard $end\n"
            "$comment board time rounded down to 1ps $end\n"
            "$timescale 1ps $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! PA0 $end\n"
            "$var wire 1 \" PB8 $end\n"
            "$var wire 1 # PC13 $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n"
            "1!\n"
            "0\"\n"
            "z#\n"
            "$end\n"
            "#1000000000000\n"
            "1\"\n"
            "0!\n"
            "#2000000000000\n"
            "0\"\n"
            "#2000000000002\n"
            "0#\n"
            "1#\n"
            "#3000000013888\n");
}

// The timescales a viewer reads, and stamps rounded down to the unit: at the
// default 1 ns a stamp is the trace's nanoseconds.
TEST(VcdWriter, TimescaleUnitsAndRoundingDown) {
  const struct {
    const char* text;
    std::uint64_t picoseconds;  // 0: refused
  } cases[] = {{"1ps", 1}, {"10ps", 10}, {"100ps", 100}, {"1ns", 1000}, {"10ns", 10'000}, {"100us", 100'000'000},
               {"1ms", 1'000'000'000}, {"1s", 1'000'000'000'000}, {"100s", 100'000'000'000'000},
               {"1fs", 0}, {"2ns", 0}, {"1000ns", 0}, {"1 ns", 0}, {"ns", 0}, {"1NS", 0}, {"", 0}};
  for (const auto& c : cases) {
    const auto t = VcdWriter::parse_timescale(c.text);
    if (c.picoseconds == 0) {
      EXPECT_FALSE(t) << c.text;
      // A refused text leaves the optional empty, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->picoseconds, c.picoseconds) << c.text;
    EXPECT_EQ(t->text, c.text);
  }
  EXPECT_EQ(VcdWriter::Timescale{}.text, "1ns") << "the default";

  // 1000 cycles of 72 MHz are 13 888.89 ns; the 5 extra quanta are far too few to reach the next
  // nanosecond.
  const SimTime edge = seconds(2) + period_of(72'000'000) * 1000 + 5;  // 2.000013888 s and a few quanta
  std::ostringstream ns, us;
  for (auto [stream, scale] : {std::pair{&ns, "1ns"}, std::pair{&us, "1us"}}) {
    VcdWriter vcd(*stream, {kPB8, kPC13}, *VcdWriter::parse_timescale(scale));
    vcd.on_pin_change(kPB8, PinLevel::Low, 0);
    vcd.on_pin_change(kPC13, PinLevel::Low, 0);
    vcd.on_pin_change(kPB8, PinLevel::High, edge);
    vcd.on_pin_change(kPC13, PinLevel::High, edge + nanoseconds(200));  // a pulse shorter than 1 us
    vcd.on_pin_change(kPC13, PinLevel::Low, edge + nanoseconds(400));
    vcd.finish(seconds(3));
  }
  EXPECT_EQ(format_seconds(edge), "2.000013888");
  EXPECT_NE(ns.str().find("$comment board time rounded down to 1ns $end\n$timescale 1ns $end\n"), std::string::npos);
  EXPECT_NE(ns.str().find("\n#2000013888\n1!\n#2000014088\n1\"\n#2000014288\n0\"\n#3000000000\n"),
            std::string::npos)
      << ns.str();
  EXPECT_NE(us.str().find("$timescale 1us $end\n"), std::string::npos);
  // The edge at 2 000 013.888 us rounds down to 2000013. The pulse runs from 2 000 014.088 to 2
  // 000 014.288 us, so its rise and fall share stamp 2000014 but both still appear.
  EXPECT_NE(us.str().find("\n#2000013\n1!\n#2000014\n1\"\n0\"\n#3000000\n"), std::string::npos) << us.str();
  EXPECT_EQ(ns.str().find("$date"), std::string::npos) << "nothing that differs from run to run";
}

TEST(VcdWriter, FinalStampOnlyWhenLaterThanTheLastChange) {
  std::ostringstream out;
  VcdWriter vcd(out, {kPB8}, kPicoseconds);
  vcd.on_pin_change(kPB8, PinLevel::Low, 0);
  vcd.on_pin_change(kPB8, PinLevel::High, seconds(1));
  // Equal to the stamp of the last change, so no further stamp is due and the value line stays
  // last.
  vcd.finish(seconds(1));
  vcd.finish(seconds(2));  // a second finish adds nothing
  const auto lines = lines_of(out.str());
  // Guards the index below: with fewer than two lines, size() - 2 would wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "#1000000000000");
  EXPECT_EQ(lines.back(), "1!");
}

// A pin the board never reported starts unknown; the dump still opens at the
// first change after time 0, and a run without changes still gets its stamps.
TEST(VcdWriter, UnreportedPinsStartUnknown) {
  std::ostringstream out;
  VcdWriter vcd(out, {kPA0, kPB8}, kPicoseconds);
  vcd.on_pin_change(kPA0, PinLevel::High, 0);
  // PB8 has still not been reported when this later change completes the opening dump, so it is
  // written there as x.
  vcd.on_pin_change(kPA0, PinLevel::Low, milliseconds(5));
  vcd.finish(milliseconds(10));
  const std::string text = out.str();
  EXPECT_NE(text.find("#0\n$dumpvars\n1!\nx\"\n$end\n#5000000000\n0!\n#10000000000\n"), std::string::npos)
      << text;

  std::ostringstream quiet;
  VcdWriter idle(quiet, {kPA0}, kPicoseconds);
  // With no change to trigger the opening dump, finish has to write it before the end stamp.
  idle.finish(seconds(1));
  EXPECT_NE(quiet.str().find("$enddefinitions $end\n#0\n$dumpvars\nx!\n$end\n#1000000000000\n"),
            std::string::npos)
      << quiet.str();
}

// The characters from ! to ~ number 94, so 208 pins cannot all have one-character codes. The
// header is complete after construction, so no pin change is needed.
TEST(VcdWriter, IdentifierCodesStayDistinctPastOneCharacter) {
  std::vector<PinId> pins;
  for (std::uint8_t port = 0; port < 13; ++port)
    for (std::uint8_t pin = 0; pin < 16; ++pin) pins.push_back(PinId{port, pin});  // 208 pins
  std::ostringstream out;
  VcdWriter vcd(out, pins);
  std::set<std::string> codes;
  for (const auto& line : lines_of(out.str())) {
    if (!line.starts_with("$var wire 1 ")) continue;
    // The prefix matched above is 12 characters long, so the code starts at index 12 and runs to
    // the next space.
    const std::string code = line.substr(12, line.find(' ', 12) - 12);
    for (char c : code) EXPECT_TRUE(c >= '!' && c <= '~') << line;
    codes.insert(code);
  }
  // The set drops duplicates, so a code used twice or a pin without a $var line would make it
  // smaller than the pin list.
  EXPECT_EQ(codes.size(), pins.size());
}

}  // namespace
}  // namespace vboard
