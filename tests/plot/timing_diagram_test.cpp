// A pin trace read back (and its bad lines refused), drawn as a timing
// diagram: the edges where the changes are, a band where they are too close
// to draw apart, dashes while not driven, the axis in the window's unit; the
// plot command line's checks.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_options.h"
#include "output/timing_diagram.h"
#include "plot.h"

namespace vboard {
namespace {

PinTraceFile read(const std::string& text) {
  std::istringstream in(text);
  return read_pin_trace(in, "t.txt");
}

std::string draw(const PinTraceFile& trace, SimTime from, SimTime to, std::vector<std::string> pins) {
  std::ostringstream out;
  DiagramOptions options;
  options.from = from;
  options.to = to;
  options.pins = std::move(pins);
  options.width = 1080;  // a plot 1000 px wide: 4 s are 250 px a second
  write_timing_svg(out, trace, options);
  return out.str();
}

// The group of one pin's row.
std::string row_of(const std::string& svg, const std::string& pin) {
  const auto start = svg.find("<g class=\"pin\" data-pin=\"" + pin + "\">");
  if (start == std::string::npos) return "";
  return svg.substr(start, svg.find("</g>\n", start) - start);
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PinTraceFile, ReadsTheLinesOfATraceAndRefusesBadOnes) {
  const PinTraceFile t = read("0.000000000 PB8 z\n0.000000000 PA0 1\n0.001 PB8 0\n2.000000001 PB8 1\n");
  ASSERT_EQ(t.pins.size(), 2u);
  EXPECT_EQ(t.pins[0].pin, "PB8");
  ASSERT_EQ(t.pins[0].changes.size(), 3u);
  EXPECT_EQ(t.pins[0].changes[2].first, seconds(2) + nanoseconds(1));
  EXPECT_EQ(t.pins[0].changes[0].second, PinLevel::Floating);
  EXPECT_EQ(t.last, seconds(2) + nanoseconds(1));

  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"0.0 PB8\n", "t.txt:1: expected \"<seconds> <pin> <0|1|z>\", got \"0.0 PB8\""},
      {"0.0 PB8 1 x\n", "t.txt:1: expected \"<seconds> <pin> <0|1|z>\", got \"0.0 PB8 1 x\""},
      {"0.0 PB8 1\n-1.0 PB8 0\n", "t.txt:2: bad time \"-1.0\""},
      {"0.0 PB8 1\n1.5s PB8 0\n", "t.txt:2: bad time \"1.5s\""},
      {"0.0 PB8 2\n", "t.txt:1: bad level \"2\" (0, 1 or z)"},
      {"2.0 PB8 1\n1.0 PB8 0\n", "t.txt:2: time 1.0 s is before the line above"},
      {"", "t.txt: no pin changes in it"},
  };
  for (const auto& c : bad) {
    try {
      read(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const TraceError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TimingDiagram, EdgesStandWhereThePinChanged) {
  // PB8 low from 1 ms, high from 1 s to 3 s; PB9 high from 0.5 s on.
  const PinTraceFile t = read("0.0 PB8 z\n0.0 PB9 0\n0.001 PB8 0\n0.5 PB9 1\n1.0 PB8 1\n3.0 PB8 0\n3.5 PB9 1\n");
  const std::string svg = draw(t, 0, seconds(4), {"PB9", "PB8"});
  EXPECT_LT(svg.find("data-pin=\"PB9\""), svg.find("data-pin=\"PB8\"")) << "rows in the order asked";
  const std::string pb8 = row_of(svg, "PB8");
  // Rows start at y 28 (PB9) and 64 (PB8): high at +8, low at +28, not driven at +18.
  // Plot from x 64, 250 px a second.
  EXPECT_NE(pb8.find("M314,92V72"), std::string::npos) << "the rise at 1 s:\n" << pb8;
  EXPECT_NE(pb8.find("M814,72V92"), std::string::npos) << "the fall at 3 s:\n" << pb8;
  EXPECT_EQ(count(pb8, "V"), 3) << "one edge per change: from the dashes to low at 1 ms, the rise, the fall";
  EXPECT_NE(pb8.find("class=\"z\""), std::string::npos) << "not driven until 1 ms: dashed";
  EXPECT_NE(row_of(svg, "PB9").find("M189,56V36"), std::string::npos);
  EXPECT_EQ(count(svg, "<rect x="), 0) << "no band: no two changes within a pixel";
  // The axis: a tick each 0.5 s, labelled in seconds.
  EXPECT_NE(svg.find(">0.5 s</text>"), std::string::npos);
  EXPECT_NE(svg.find(">4 s</text>"), std::string::npos);

  // A window inside: the level at its start is drawn from its left edge, changes outside are not.
  const std::string inside = row_of(draw(t, milliseconds(1500), milliseconds(2500), {"PB8"}), "PB8");
  EXPECT_EQ(count(inside, "V"), 0);
  EXPECT_NE(inside.find("M64,36H1064"), std::string::npos) << inside;
}

TEST(TimingDiagram, ChangesTooCloseToSeparateAreOneBand) {
  std::string text = "0.0 PB8 0\n";
  // 1 kHz PWM for one second, then low: 2000 changes in 250 px.
  for (int i = 0; i < 1000; ++i) {
    text += "1." + std::string(i < 100 ? (i < 10 ? "00" : "0") : "") + std::to_string(i) + "000000 PB8 1\n";
    text += "1." + std::string(i < 100 ? (i < 10 ? "00" : "0") : "") + std::to_string(i) + "500000 PB8 0\n";
  }
  const PinTraceFile t = read(text);
  const std::string pb8 = row_of(draw(t, 0, seconds(4), {"PB8"}), "PB8");
  EXPECT_EQ(count(pb8, "<rect x="), 1) << pb8.substr(0, 400);
  EXPECT_LT(pb8.size(), 2000u) << "a band, not 2000 edges";
  // Zoomed to 2 ms, the same changes are edges again: 4 of them.
  const std::string zoomed = row_of(draw(t, seconds(1), seconds(1) + milliseconds(2), {"PB8"}), "PB8");
  EXPECT_EQ(count(zoomed, "<rect x="), 0);
  EXPECT_EQ(count(zoomed, "V"), 4) << zoomed;
}

TEST(TimingDiagram, AxisLabelsTakeTheUnitOfTheirStep) {
  EXPECT_EQ(axis_label(milliseconds(1500), milliseconds(500)), "1.5 s");
  EXPECT_EQ(axis_label(milliseconds(1500), milliseconds(1)), "1500 ms");
  EXPECT_EQ(axis_label(microseconds(20), microseconds(10)), "20 us");
  EXPECT_EQ(axis_label(nanoseconds(250), nanoseconds(50)), "250 ns");
  EXPECT_EQ(axis_label(seconds(180), seconds(60)), "3 min");
}

TEST(PlotCommandLine, TakesTheTraceTheWindowAndThePins) {
  const std::vector<std::string> args = {"t.txt", "--from", "1s", "--to=3.5s", "--pins", "PB8,PB9", "--svg", "o.svg"};
  const PlotOptions p = parse_plot(args);
  EXPECT_EQ(p.trace, "t.txt");
  EXPECT_EQ(p.from, seconds(1));
  EXPECT_EQ(p.to, milliseconds(3500));
  EXPECT_EQ(p.pins, (std::vector<std::string>{"PB8", "PB9"}));
  EXPECT_EQ(p.svg, "o.svg");

  const struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"--svg", "o.svg"}, "missing TRACE for plot"},
      {{"t.txt"}, "missing --svg FILE for plot"},
      {{"t.txt", "--svg", "o.svg", "--from", "2x"}, "bad time \"2x\" for --from: unknown unit \"x\" (h, min, s, ms, us or ns)"},
      {{"t.txt", "--svg", "o.svg", "--from", "2s", "--to", "1s"}, "--to must be after --from"},
      {{"t.txt", "--svg", "o.svg", "--pins", "PB8,,PB9"}, "empty pin name in --pins \"PB8,,PB9\""},
      {{"t.txt", "--svg", "o.svg", "--width", "5"}, "unknown option \"--width\" for plot"},
      {{"t.txt", "u.txt", "--svg", "o.svg"}, "extra argument \"u.txt\""},
      {{"t.txt", "--svg"}, "missing value for --svg"},
  };
  for (const auto& c : bad) {
    try {
      parse_plot(c.args);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const cli::UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace vboard
