// The record's own checks: a change anywhere in an output is found and
// placed, and a record reads back as it was written.
#include <gtest/gtest.h>

#include <string>

#include "run_record.h"

namespace {

using vboard::test::first_difference;
using vboard::test::OutputRecord;
using vboard::test::record_of;

// Each line is unique through its number and ends in 1 for odd numbers and 0 for even ones, so a
// test can work out any line from its number alone: a count of 2 gives "1.000000000 PB8 1" and
// "2.000000000 PB8 0", each with its line end.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + ".000000000 PB8 " + std::to_string(i % 2) + "\n";
  return text;
}

// Changes the first match only. `from` must occur in the text: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(RunRecord, AChangedLineIsFoundAndPlaced) {
  struct Case {
    const char* what;
    int lines;
    std::string changed_from, changed_to;
    const char* expected;  // a part of the description
  };
  const Case cases[] = {
      {"short output", 50, "\n17.000000000 PB8 1\n", "\n17.000000000 PB8 0\n", "line 17 was \"17.000000000 PB8 1\""},
      {"long output", 100000, "\n77777.000000000 PB8 1\n", "\n77777.000000000 PB8 z\n", "lines 77569-"},
      {"last line of a long output", 100000, "\n100000.000000000 PB8 0\n", "\n100000.000000000 PB8 1\n", "-100000 differ"},
      {"a line gone", 100000, "\n5.000000000 PB8 1\n", "\n", "recorded 100000 lines, now 99999"},
      {"a line end gone", 30, "30.000000000 PB8 0\n", "30.000000000 PB8 0", "<no line end>"},
  };
  for (const Case& c : cases) {
    const std::string text = numbered_lines(c.lines);
    const OutputRecord recorded = record_of(text);
    // The fresh record takes the recorded group size, so that both sides digest the same stretches
    // of lines. An unchanged text must give no difference at all.
    EXPECT_EQ(first_difference(recorded, record_of(text, recorded.group_lines)), "") << c.what;
    const std::string difference =
        first_difference(recorded, record_of(replaced(text, c.changed_from, c.changed_to), recorded.group_lines));
    EXPECT_NE(difference.find(c.expected), std::string::npos) << c.what << ": " << difference;
  }
}

TEST(RunRecord, ALongOutputIsKeptInAFewGroups) {
  const OutputRecord r = record_of(numbered_lines(1000000));
  EXPECT_FALSE(r.verbatim());
  // At most 400 groups for a million lines means at least 2500 lines in each, so at least 2560 in
  // whole blocks of 256.
  EXPECT_LE(r.groups.size(), OutputRecord::kMaxGroups);
  // The second group starts one line after the first ends; the expected text is rebuilt from that
  // line number and its parity.
  EXPECT_EQ(r.groups.at(1).first_text, std::to_string(r.group_lines + 1) + ".000000000 PB8 " +
                                            std::to_string((r.group_lines + 1) % 2));
}

TEST(RunRecord, ReadsBackAsWritten) {
  vboard::test::RunRecord r;
  r.command = "--for 10s --trace - --lcd LCD";
  r.status = 3;
  r.instructions = 359832383;
  r.diagnostics = record_of("vboard: simulated 10.000000000 s, N instructions\n");
  r.lcd = record_of("0.000000000 |                |                |\n\n");
  // 5000 lines are past the verbatim limit of 400, so this output goes through the grouped form
  // while the other two stay verbatim.
  r.trace = record_of(numbered_lines(5000));
  const vboard::test::RunRecord back = vboard::test::parse_record(vboard::test::format_record(r));
  EXPECT_EQ(back.command, r.command);
  EXPECT_EQ(back.status, r.status);
  EXPECT_EQ(back.instructions, r.instructions);
  EXPECT_EQ(first_difference(back.diagnostics, r.diagnostics), "");
  EXPECT_EQ(first_difference(back.lcd, r.lcd), "");
  // The empty second line of the display text must survive the round trip.
  EXPECT_EQ(back.lcd.line_count, 2u);
  EXPECT_EQ(first_difference(back.trace, r.trace), "");
  EXPECT_EQ(back.trace.groups, r.trace.groups);
  // Text after a complete record is refused, not ignored.
  EXPECT_THROW(vboard::test::parse_record(vboard::test::format_record(r) + "extra\n"), std::runtime_error);
}

TEST(RunRecord, TheSummaryLosesOnlyItsHostFigures) {
  std::uint64_t count = 0;
  const auto kept = vboard::test::stable_diagnostics(
      "vboard: 1.5 s: warning: something\n"
      "vboard: simulated 4.000000000 s, 143877022 instructions, wall 1.337 s, 2.99x real time\n",
      count);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "vboard: 1.5 s: warning: something\nvboard: simulated 4.000000000 s, N instructions\n");
  EXPECT_EQ(count, 143877022u);
  // Without a summary line there is no instruction count to take out, and the result is an empty
  // optional.
  EXPECT_FALSE(vboard::test::stable_diagnostics("vboard: error\n", count));
}

}  // namespace
