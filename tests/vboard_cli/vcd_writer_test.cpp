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

TEST(VcdWriter, PicosecondsRoundDownExactly) {
  EXPECT_EQ(VcdWriter::to_picoseconds(0), 0u);
  EXPECT_EQ(VcdWriter::to_picoseconds(23), 0u);  // 23.06304 quanta per ps
  EXPECT_EQ(VcdWriter::to_picoseconds(24), 1u);
  EXPECT_EQ(VcdWriter::to_picoseconds(period_of(72'000'000)), 13'888u);
  EXPECT_EQ(VcdWriter::to_picoseconds(seconds(1)), 1'000'000'000'000u);
  EXPECT_EQ(VcdWriter::to_picoseconds(std::numeric_limits<SimTime>::max()), 799'840'093'661'093'750u);
}

// Reset levels, then a PB8 square wave with PA0 changing at the same instant as
// one edge, two PC13 changes closer than 1 ps, and a repeated level.
TEST(VcdWriter, WritesHeaderDumpvarsAndGroupedStamps) {
  std::ostringstream out;
  VcdWriter vcd(out, {kPA0, kPB8, kPC13}, "2026-12-18 12:00:00 UTC");
  vcd.on_pin_change(kPA0, PinLevel::High, 0);
  vcd.on_pin_change(kPB8, PinLevel::Low, 0);
  vcd.on_pin_change(kPC13, PinLevel::Floating, 0);
  vcd.on_pin_change(kPB8, PinLevel::High, seconds(1));
  vcd.on_pin_change(kPA0, PinLevel::Low, seconds(1));
  vcd.on_pin_change(kPB8, PinLevel::High, seconds(1) + 100);  // no change: no stamp
  vcd.on_pin_change(kPB8, PinLevel::Low, seconds(2));
  vcd.on_pin_change(kPC13, PinLevel::Low, seconds(2) + 50);
  vcd.on_pin_change(kPC13, PinLevel::High, seconds(2) + 60);  // same ps as the one before
  vcd.finish(seconds(3) + period_of(72'000'000));
  EXPECT_EQ(out.str(),
            "$date 2026-12-18 12:00:00 UTC $end\n"
            "$version vboard $end\n"
            "$comment board time rounded down to 1 ps $end\n"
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

TEST(VcdWriter, FinalStampOnlyWhenLaterThanTheLastChange) {
  std::ostringstream out;
  VcdWriter vcd(out, {kPB8}, "d");
  vcd.on_pin_change(kPB8, PinLevel::Low, 0);
  vcd.on_pin_change(kPB8, PinLevel::High, seconds(1));
  vcd.finish(seconds(1));
  vcd.finish(seconds(2));  // a second finish adds nothing
  const auto lines = lines_of(out.str());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "#1000000000000");
  EXPECT_EQ(lines.back(), "1!");
}

// A pin the board never reported starts unknown; the dump still opens at the
// first change after time 0, and a run without changes still gets its stamps.
TEST(VcdWriter, UnreportedPinsStartUnknown) {
  std::ostringstream out;
  VcdWriter vcd(out, {kPA0, kPB8}, "d");
  vcd.on_pin_change(kPA0, PinLevel::High, 0);
  vcd.on_pin_change(kPA0, PinLevel::Low, milliseconds(5));
  vcd.finish(milliseconds(10));
  const std::string text = out.str();
  EXPECT_NE(text.find("#0\n$dumpvars\n1!\nx\"\n$end\n#5000000000\n0!\n#10000000000\n"), std::string::npos)
      << text;

  std::ostringstream quiet;
  VcdWriter idle(quiet, {kPA0}, "d");
  idle.finish(seconds(1));
  EXPECT_NE(quiet.str().find("$enddefinitions $end\n#0\n$dumpvars\nx!\n$end\n#1000000000000\n"),
            std::string::npos)
      << quiet.str();
}

TEST(VcdWriter, IdentifierCodesStayDistinctPastOneCharacter) {
  std::vector<PinId> pins;
  for (std::uint8_t port = 0; port < 13; ++port)
    for (std::uint8_t pin = 0; pin < 16; ++pin) pins.push_back(PinId{port, pin});  // 208 pins
  std::ostringstream out;
  VcdWriter vcd(out, pins, "d");
  std::set<std::string> codes;
  for (const auto& line : lines_of(out.str())) {
    if (!line.starts_with("$var wire 1 ")) continue;
    const std::string code = line.substr(12, line.find(' ', 12) - 12);
    for (char c : code) EXPECT_TRUE(c >= '!' && c <= '~') << line;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), pins.size());
}

}  // namespace
}  // namespace vboard
