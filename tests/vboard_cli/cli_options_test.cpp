/*
 * Holds the vboard command line to its contract: which fields a list of words sets in Command,
 * which defaults stay, and the exact text of the UsageError that bad input throws. The words go in
 * without the program name, and session_options then turns the parsed run into what a session is
 * built from. The help text and two README tables are compared with kExclusions, kExitStatuses and
 * the board's pin names, so a change to one of those tables has to be made in the README as well.
 */
#include "cli_options.h"
#include "exit_status.h"

#include "parts/board_pins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vboard::cli {
namespace {

// A line end at the close of the text adds no empty last line, while a blank line inside it is
// kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Takes a vector by value so that the tests can write a command line as a braced list.
Command parse(std::vector<std::string> args) { return parse_command_line(args); }

// The rows of the README's table under `header`, up to the first line that is
// not a row.
std::vector<std::string> readme_table_rows(const std::string& header) {
  std::ifstream in(README_FILE);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // and the loop below simply finds no lines.
  if (!in) ADD_FAILURE() << "cannot read " << README_FILE;
  std::vector<std::string> rows;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    // The header must match the whole line; if the README words it differently, no row is found
    // and the caller's comparison fails.
    if (line == header) {
      in_table = true;
      continue;
    }
    // This has to come before the test for the table's end, or the first line of prose in the
    // README would end the search. The separator is the one of a two-column table.
    if (!in_table || line == "|---|---|") continue;
    if (!line.starts_with("|")) break;
    rows.push_back(line);
  }
  return rows;
}

// The positive switches for the crystals, the display and fast forward start out true, and their
// --no- options turn them off. The 10 s set here is also the end that resets and holds are checked
// against when --for is absent.
TEST(CommandLine, DefaultsForAPlainRun) {
  const Command c = parse({"run", "build/firmware/tick_blink.elf"});
  EXPECT_FALSE(c.help);
  EXPECT_EQ(c.run.image, "build/firmware/tick_blink.elf");
  EXPECT_EQ(c.run.run_for, seconds(10));
  EXPECT_FALSE(c.run.trace);
  EXPECT_FALSE(c.run.vcd);
  EXPECT_TRUE(c.run.holds.empty());
  EXPECT_TRUE(c.run.hse_present);
  EXPECT_TRUE(c.run.lse_present);
  EXPECT_TRUE(c.run.resets.empty());
  EXPECT_TRUE(c.run.fast_forward);
  EXPECT_FALSE(c.run.realtime);
  EXPECT_FALSE(c.run.leds);
  EXPECT_FALSE(c.run.lcd);
  EXPECT_TRUE(c.run.display_present);
}

// A reset or hold at the run's end itself is in it; runs without an end
// here (gdb or the interactive view without --for, a scenario) take any.
TEST(CommandLine, ResetsAndHoldsWithinTheRun) {
  // In the first row both times fall exactly on the end at 5 s, and the hold lasts until 6 s: its
  // start has to be within the run, its end need not be. The 20 s of the other rows is past the
  // default 10 s, so they fail if that default is applied to a run without an end.
  const std::vector<std::vector<std::string>> accepted = {
      {"run", "a.elf", "--for", "5s", "--reset", "5s", "--hold", "PA0@5s+1s"},
      {"run", "a.elf", "--gdb", "0", "--reset", "20s"},
      {"run", "a.elf", "--interactive", "--hold", "PA0@20s+1s"},
      {"run", "a.elf", "--scenario", "s.yaml", "--reset", "20s"},
  };
  // The fourth word differs from row to row ("5s", "0", "--hold", "s.yaml"), so it tells which one
  // was refused.
  for (const auto& args : accepted) EXPECT_NO_THROW(parse(args)) << args[3];
}

TEST(CommandLine, DisplayOptions) {
  EXPECT_EQ(parse({"run", "a.elf", "--lcd", "screen.txt"}).run.lcd, "screen.txt");
  // "-" means standard output, which is free here because the trace goes to a file. The pairs that
  // would share it are refused in BadInputNamesTheCulprit.
  EXPECT_EQ(parse({"run", "a.elf", "--lcd=-", "--trace", "t.txt"}).run.lcd, "-");
  EXPECT_FALSE(parse({"run", "a.elf", "--no-display"}).run.display_present);
  const Command both = parse({"run", "a.elf", "--leds", "--lcd", "s.txt"});
  EXPECT_TRUE(both.run.leds);
  EXPECT_EQ(both.run.lcd, "s.txt");
}

// The image stands in the middle of the options, and values come both as the next word and after
// "=". --hold and --reset may be repeated and add up, while --for, --trace and other single values
// are refused the second time.
TEST(CommandLine, EveryOptionInAnyOrder) {
  const Command c = parse({"run", "--for", "2.5s", "--trace", "t.txt", "--no-hse", "img.elf", "--vcd=out.vcd",
                           "--hold", "PA0@1.5s+200ms", "--hold=PA3@0s+1us", "--no-fast-forward",
                           "--no-deferred-pins", "--realtime", "--leds", "--no-lse", "--reset", "2.5s", "--reset=100ms"});
  EXPECT_EQ(c.run.image, "img.elf");
  EXPECT_TRUE(c.run.leds);
  EXPECT_EQ(c.run.run_for, seconds(2) + milliseconds(500));
  EXPECT_EQ(c.run.trace, "t.txt");
  EXPECT_EQ(c.run.vcd, "out.vcd");
  EXPECT_EQ(c.run.vcd_timescale.text, "1ns") << "the default";
  // 100 us is 100 times 1,000,000 ps, that is 100,000,000 ps.
  EXPECT_EQ(parse({"run", "a.elf", "--vcd=w.vcd", "--vcd-timescale", "100us"}).run.vcd_timescale.picoseconds,
            100'000'000u);
  EXPECT_FALSE(c.run.hse_present);
  EXPECT_FALSE(c.run.lse_present);
  // The resets keep the order of the command line and are not sorted: 2.5 s stays ahead of 100 ms.
  // The first one falls on the run's end and is still accepted.
  EXPECT_EQ(c.run.resets, (std::vector<SimTime>{seconds(2) + milliseconds(500), milliseconds(100)}));
  EXPECT_FALSE(c.run.fast_forward);
  EXPECT_FALSE(c.run.defer_unheard_pins);
  EXPECT_TRUE(parse({"run", "a.elf"}).run.defer_unheard_pins) << "the default";
  // Parsing alone would not prove the switch works, so this checks that session_options hands it
  // on to the board.
  EXPECT_FALSE(session_options(c.run).board.defer_unheard_pins);
  EXPECT_TRUE(c.run.realtime);
  ASSERT_EQ(c.run.holds.size(), 2u);
  // PinId holds the port and then the pin, so PA0 is {0, 0} and PA3 is {0, 3}.
  EXPECT_EQ(c.run.holds[0].pin, (PinId{0, 0}));
  EXPECT_EQ(c.run.holds[0].start, seconds(1) + milliseconds(500));
  EXPECT_EQ(c.run.holds[0].length, milliseconds(200));
  EXPECT_EQ(c.run.holds[1].pin, (PinId{0, 3}));
  // A hold may start at time zero; a length of zero is refused as "zero duration".
  EXPECT_EQ(c.run.holds[1].start, 0u);
  EXPECT_EQ(c.run.holds[1].length, microseconds(1));
}

// Under a debugger the run lasts until the debugger ends it, unless --for
// bounds it.
TEST(CommandLine, GdbPort) {
  Command c = parse({"run", "a.elf", "--gdb", "3333"});
  EXPECT_EQ(c.run.gdb_port, 3333);
  // Without --for, --gdb replaces the default of 10 s by kNever, and an explicit --for wins over
  // both.
  EXPECT_EQ(c.run.run_for, kNever);
  c = parse({"run", "a.elf", "--gdb=0", "--for", "2s"});
  EXPECT_EQ(c.run.gdb_port, 0);
  EXPECT_EQ(c.run.run_for, seconds(2));
  EXPECT_FALSE(parse({"run", "a.elf"}).run.gdb_port);
}

// leds is true in both forms and leds_edges only refines it, so code that asks whether the LEDs
// are shown needs leds alone. A value other than "edges" is an error.
TEST(CommandLine, LedsShowBrightnessUnlessAskedForEdges) {
  EXPECT_FALSE(parse({"run", "a.elf"}).run.leds);
  const RunOptions plain = parse({"run", "a.elf", "--leds"}).run;
  EXPECT_TRUE(plain.leds && !plain.leds_edges);
  const RunOptions edges = parse({"run", "a.elf", "--leds=edges"}).run;
  EXPECT_TRUE(edges.leds && edges.leds_edges);
}

TEST(CommandLine, HelpWins) {
  // The last line has an unknown option ahead of -h. That option alone would throw, so parsing
  // must not give up at the first error before it has looked for help.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"run", "--help"}, {"run", "img.elf", "--bogus", "-h"}}) {
    EXPECT_TRUE(parse(args).help) << args.back();
  }
  EXPECT_NE(usage().find("default 10s"), std::string::npos);
}

// The help names the keys and LEDs as the board pin table has them, and
// lists every exit status.
TEST(CommandLine, HelpFollowsTheBoardPinTableAndListsExitStatuses) {
  const std::string text = usage();
  // The two ranges are joined differently, "-" for keys and ".." for LEDs. Both expected texts
  // come from the pin table, so moving a key or LED there needs no change here.
  EXPECT_NE(text.find("hold key PIN (" + pin_range_name(PinRole::Key, "-") + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("show the LED bank " + pin_range_name(PinRole::Led, "..") + " on"), std::string::npos) << text;
  // This looks for an opening brace anywhere, so the help text cannot use one for its own purposes
  // either.
  EXPECT_EQ(text.find('{'), std::string::npos) << "a token left unreplaced";
  // The line start before each status and the blank after it keep "1" from being found inside
  // "130".
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  130, 143 "})
    EXPECT_NE(text.find(status), std::string::npos) << status;
}

// The whole help fits a terminal of 80 columns, with the exit statuses and
// the exclusions that are filled in from their tables.
TEST(CommandLine, HelpLinesFitSeventyEightColumns) {
  const std::string text = usage();
  // Without this check a help text that had lost its exit statuses would still pass the width test
  // below.
  ASSERT_NE(text.find("Exit status:"), std::string::npos);
  for (const std::string& line : lines_of(text)) EXPECT_LE(line.size(), 78u) << line;
}

// Every pair of the exclusion table is refused with its reason, in either
// order; the README's table of them is the same table.
TEST(CommandLine, EachExclusionIsRefusedAndTheReadmeListsThem) {
  // Gives each option a valid value where it needs one, so that parsing fails on the pair and not
  // on a missing value. When an option that takes a value joins kExclusions, it needs a line here.
  // The return type is spelled out because it cannot be deduced from braced lists.
  const auto value = [](const std::string& option) -> std::vector<std::string> {
    if (option == "--gdb") return {option, "3333"};
    if (option == "--scenario") return {option, "s.yaml"};
    if (option == "--lcd") return {option, "l.txt"};
    if (option == "--for") return {option, "1s"};
    return {option};
  };
  for (const Exclusion& e : kExclusions) {
    // Both orders must give the same message, with e.option named first as in the table, whichever
    // the user typed first.
    for (bool swapped : {false, true}) {
      std::vector<std::string> args{"run", "a.elf"};
      for (const auto& o : swapped ? std::vector<std::string>{e.other, e.option} : std::vector<std::string>{e.option, e.other})
        for (const auto& word : value(o)) args.push_back(word);
      try {
        parse(args);
        // Reached only when parse returns, since a refusal jumps to the handler. An exception of
        // another type is not caught here and fails the test through gtest.
        ADD_FAILURE() << e.option << " with " << e.other << ": accepted";
      } catch (const UsageError& error) {
        EXPECT_EQ(std::string(error.what()), std::string(e.option) + " and " + e.other + " cannot be combined: " + e.why);
      }
    }
  }
  // The rows are compared whole and in order, so the README must repeat each reason word for word,
  // with the options in backquotes.
  const std::vector<std::string> rows = readme_table_rows("| options | why |");
  std::vector<std::string> table;
  for (const Exclusion& e : kExclusions)
    table.push_back("| `" + std::string(e.option) + "` with `" + e.other + "` | " + e.why + " |");
  EXPECT_EQ(rows, table);
}

// The README's exit-status table is the command's, row for row.
TEST(CommandLine, TheReadmesExitStatusTableIsTheCommands) {
  const std::vector<std::string> rows = readme_table_rows("| status | when |");
  std::vector<std::string> table;
  // statuses is text, not a number, because one row can cover several, such as "130, 143".
  for (const ExitStatus& s : kExitStatuses) table.push_back("| " + std::string(s.statuses) + " | " + s.when + " |");
  EXPECT_EQ(rows, table);
}

// The messages are compared to the last character, as users see them. Rewording one in the parser
// means changing its row here too.
TEST(CommandLine, BadInputNamesTheCulprit) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Some rows fix how words are split. After an option, "--vcd" is not taken as its value but
  // "-1s" is, and "--for=" gives an empty value, not a missing one. A hold is cut at the "@" and
  // then at the first "+" after it, so "PA0@1s+2s+3s" has the duration "2s+3s" and "PA0+1s@2s" has
  // none. "PA0@200h+1ns" must report the 200h limit, though it also starts after the default end.
  const Case cases[] = {
      {{}, "missing command (try vboard --help)"},
      {{"runn", "img.elf"}, "unknown command \"runn\" (try vboard --help)"},
      {{"run"}, "missing IMAGE for run"},
      {{"run", "--for", "2s"}, "missing IMAGE for run"},
      {{"run", ""}, "empty IMAGE name for run"},
      {{"run", "a.elf", "b.elf"}, "extra argument \"b.elf\""},
      {{"run", "a.elf", "--frob"}, "unknown option \"--frob\""},
      {{"run", "a.elf", "--fr\nob\x01\"\\"}, "unknown option \"--fr\\nob\\x01\\\"\\\\\""},  // one line, whatever the text
      {{"run", "a.elf", "-x"}, "unknown option \"-x\""},
      {{"run", "a.elf", "--for"}, "missing value for --for"},
      {{"run", "a.elf", "--trace", "--vcd", "w.vcd"}, "missing value for --trace"},
      {{"run", "a.elf", "--for", "2x"}, "bad duration \"2x\" for --for: unknown unit \"x\" (h, min, s, ms, us or ns)"},
      {{"run", "a.elf", "--for", "-1s"}, "bad duration \"-1s\" for --for: expected a number and a unit, as in 1.5s or 20ms"},
      {{"run", "a.elf", "--for", "0.5ns"}, "bad duration \"0.5ns\" for --for: finer than 1 ns"},
      {{"run", "a.elf", "--for="}, "bad duration \"\" for --for: empty"},
      {{"run", "a.elf", "--for", "2"}, "bad duration \"2\" for --for: missing unit (h, min, s, ms, us or ns)"},
      {{"run", "a.elf", "--for", "2.s"}, "bad duration \"2.s\" for --for: expected digits after the decimal point"},
      {{"run", "a.elf", "--for", "200.000000001h"}, "bad duration \"200.000000001h\" for --for: longer than 200h, the longest run"},
      {{"run", "a.elf", "--for", "9999999h"}, "bad duration \"9999999h\" for --for: longer than the board's clock counts (799840s, about 222h)"},
      {{"run", "a.elf", "--for", "1s", "--for", "2s"}, "--for given twice"},
      {{"run", "a.elf", "--vcd", "a.vcd", "--vcd", "b.vcd"}, "--vcd given twice"},
      {{"run", "a.elf", "--trace", ""}, "empty file name for --trace"},
      {{"run", "a.elf", "--trace", "-", "--vcd", "-"}, "--trace and --vcd cannot both write to standard output"},
      {{"run", "a.elf", "--realtime=yes"}, "--realtime takes no value"},
      {{"run", "a.elf", "--no-lse=1"}, "--no-lse takes no value"},
      {{"run", "a.elf", "--reset"}, "missing value for --reset"},
      {{"run", "a.elf", "--reset", "soon"}, "bad duration \"soon\" for --reset: expected a number and a unit, as in 1.5s or 20ms"},
      {{"run", "a.elf", "--leds", "--trace", "-"}, "--leds writes to standard output; send --trace or --vcd to a file"},
      {{"run", "a.elf", "--lcd", "-", "--leds"},
       "--lcd - shares standard output with --leds, --trace - or --vcd -; send one to a file"},
      {{"run", "a.elf", "--lcd", "-", "--vcd", "-"},
       "--lcd - shares standard output with --leds, --trace - or --vcd -; send one to a file"},
      {{"run", "a.elf", "--lcd", "s.txt", "--no-display"},
       "--lcd and --no-display cannot be combined: there is no display to show"},
      {{"run", "a.elf", "--lcd", "a", "--lcd", "b"}, "--lcd given twice"},
      {{"run", "a.elf", "--no-display=1"}, "--no-display takes no value"},
      {{"run", "a.elf", "--gdb"}, "missing value for --gdb"},
      {{"run", "a.elf", "--gdb", "65536"}, "bad port \"65536\" for --gdb (0-65535)"},
      {{"run", "a.elf", "--gdb", "-1"}, "bad port \"-1\" for --gdb (0-65535)"},
      {{"run", "a.elf", "--gdb", "3333x"}, "bad port \"3333x\" for --gdb (0-65535)"},
      {{"run", "a.elf", "--gdb=1", "--gdb=2"}, "--gdb given twice"},
      {{"run", "a.elf", "--gdb", "3333", "--realtime"},
       "--realtime and --gdb cannot be combined: time runs only while gdb lets the program run"},
      {{"run", "a.elf", "--leds=bright"}, "--leds takes no value but =edges"},
      {{"run", "a.elf", "--hold", "PA0"}, "bad hold \"PA0\" for --hold (expected PIN@TIME+DURATION)"},
      {{"run", "a.elf", "--hold", "PA0@1s"}, "bad hold \"PA0@1s\" for --hold (expected PIN@TIME+DURATION)"},
      {{"run", "a.elf", "--hold", "PA0+1s@2s"}, "bad hold \"PA0+1s@2s\" for --hold (expected PIN@TIME+DURATION)"},
      {{"run", "a.elf", "--hold", "PB8@1s+1s"},
       "bad hold \"PB8@1s+1s\" for --hold (unknown key \"PB8\", keys are PA0-PA3)"},
      {{"run", "a.elf", "--hold", "PA4@1s+1s"},
       "bad hold \"PA4@1s+1s\" for --hold (unknown key \"PA4\", keys are PA0-PA3)"},
      {{"run", "a.elf", "--hold", "pa0@1s+1s"},
       "bad hold \"pa0@1s+1s\" for --hold (unknown key \"pa0\", keys are PA0-PA3)"},
      {{"run", "a.elf", "--hold", "PA0@1x+1s"}, "bad hold \"PA0@1x+1s\" for --hold (bad time \"1x\": unknown unit \"x\" (h, min, s, ms, us or ns))"},
      {{"run", "a.elf", "--hold", "PA0@1s+"}, "bad hold \"PA0@1s+\" for --hold (bad duration \"\": empty)"},
      {{"run", "a.elf", "--hold", "PA0@1s+2s+3s"}, "bad hold \"PA0@1s+2s+3s\" for --hold (bad duration \"2s+3s\": unknown unit \"s+3s\" (h, min, s, ms, us or ns))"},
      {{"run", "a.elf", "--hold", "PA0@1s+0ms"}, "bad hold \"PA0@1s+0ms\" for --hold (zero duration)"},
      {{"run", "a.elf", "--hold", "PA0@200h+1ns"}, "bad hold \"PA0@200h+1ns\" for --hold (ends after 200h, the longest run)"},
      {{"run", "a.elf", "--vcd", "w.vcd", "--vcd-timescale", "2ns"},
       "bad timescale \"2ns\" for --vcd-timescale (1, 10 or 100 of ps, ns, us, ms or s, e.g. 1us)"},
      {{"run", "a.elf", "--vcd-timescale", "1us"}, "--vcd-timescale goes with --vcd"},
      {{"run", "a.elf", "--vcd", "w.vcd", "--vcd-timescale", "1us", "--vcd-timescale=1ns"}, "--vcd-timescale given twice"},
      // Times the run never reaches.
      {{"run", "a.elf", "--for", "5s", "--reset", "5.000000001s"},
       "--reset at 5.000000001 s comes after the run's end at 5.000000000 s (--for)"},
      {{"run", "a.elf", "--reset", "1s", "--reset", "12s"},
       "--reset at 12.000000000 s comes after the run's end at 10.000000000 s (the default --for)"},
      {{"run", "a.elf", "--for", "2s", "--hold", "PA1@3s+1s"},
       "--hold PA1 at 3.000000000 s comes after the run's end at 2.000000000 s (--for)"},
      {{"run", "a.elf", "--gdb", "0", "--for", "2s", "--reset", "3s"},
       "--reset at 3.000000000 s comes after the run's end at 2.000000000 s (--for)"},
  };
  // The whole command line labels a failure, because many rows share their last words. It also
  // copes with the first row, which has no words.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    try {
      parse(c.args);
      ADD_FAILURE() << "accepted:" << joined;
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message) << joined;
    }
  }
}

// The options of bouncing keys, scenarios and the interactive view.
TEST(CommandLine, BounceScenarioAndViewOptions) {
  // This is 2^64-1, the largest seed that 64 bits hold. One more is in the list below and must be
  // refused, not wrapped to 0.
  const Command c = parse({"run", "a.elf", "--bounce", "5ms", "--seed", "18446744073709551615"});
  EXPECT_EQ(c.run.bounce, milliseconds(5));
  EXPECT_EQ(c.run.seed, 18446744073709551615ULL);
  EXPECT_EQ(parse({"run", "a.elf"}).run.seed, 1u);
  EXPECT_EQ(parse({"run", "a.elf", "--scenario", "s.yaml"}).run.scenario, "s.yaml");
  const Command view = parse({"run", "a.elf", "--interactive"});
  EXPECT_TRUE(view.run.interactive);
  // run_for has a value even when the user gave none, so this flag is what tells an asked-for end
  // from a default.
  EXPECT_FALSE(view.run.run_for_given) << "the view runs until q";
  EXPECT_TRUE(parse({"run", "a.elf", "--interactive", "--for", "1s"}).run.run_for_given);

  // The session gets the holds as given and the bounce to apply to them.
  const SessionOptions session =
      session_options(parse({"run", "a.elf", "--bounce", "5ms", "--seed", "7", "--hold", "PA0@1s+300ms"}).run);
  EXPECT_EQ(session.image, "a.elf");
  // The hold arrives as the single press the user typed. The bounce travels beside it as a
  // duration and a seed, and is not yet worked into the hold's times.
  ASSERT_EQ(session.board.holds.size(), 1u);
  EXPECT_EQ(session.board.holds.front().start, seconds(1));
  EXPECT_EQ(session.bounce.duration, milliseconds(5));
  EXPECT_EQ(session.bounce.seed, 7u);
  EXPECT_TRUE(session.echo_reports);
  EXPECT_FALSE(session_options(view.run).echo_reports) << "the view shows reports in its frame";

  // The --interactive rows fall in two groups: outputs sent to "-" are refused with the advice to
  // use files, while a scenario or --leds cannot go with the view at all.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"run", "a.elf", "--bounce", "5"}, "bad duration \"5\" for --bounce: missing unit (h, min, s, ms, us or ns)"},
      {{"run", "a.elf", "--seed", "-1"}, "bad seed \"-1\" for --seed (a whole number from 0 to 2^64-1)"},
      {{"run", "a.elf", "--seed", "18446744073709551616"},
       "bad seed \"18446744073709551616\" for --seed (a whole number from 0 to 2^64-1)"},
      {{"run", "a.elf", "--seed", "1x"}, "bad seed \"1x\" for --seed (a whole number from 0 to 2^64-1)"},
      {{"run", "a.elf", "--scenario", "s.yaml", "--for", "1s"},
       "--for and --scenario cannot be combined: the scenario's steps say how long it runs"},
      {{"run", "a.elf", "--scenario", "a.yaml", "--scenario", "b.yaml"}, "--scenario given twice"},
      {{"run", "a.elf", "--interactive=1"}, "--interactive takes no value"},
      {{"run", "a.elf", "--interactive", "--trace", "-"},
       "--interactive takes the terminal: send --trace, --vcd and --lcd to files"},
      {{"run", "a.elf", "--interactive", "--lcd", "-"},
       "--interactive takes the terminal: send --trace, --vcd and --lcd to files"},
      {{"run", "a.elf", "--interactive", "--scenario", "s.yaml"},
       "--interactive and --scenario cannot be combined: the view shows the board itself, in real time"},
      {{"run", "a.elf", "--interactive", "--leds"},
       "--interactive and --leds cannot be combined: the view shows the board itself, in real time"},
  };
  // The label uses the last word, which needs at least one word in each row; a command line
  // without words belongs in BadInputNamesTheCulprit.
  for (const auto& c : bad) {
    try {
      parse(c.args);
      ADD_FAILURE() << "accepted: " << c.args.back();
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace vboard::cli

namespace vboard::cli {
namespace {

// serve takes the image, --port and the board's options; run's outputs and
// drivers are refused, and --port belongs to serve alone.
TEST(CommandLine, ServeTakesThePortAndTheBoardOptions) {
  // serve fills the same run member as the run command does, so the image, holds and resets are
  // read from c.run, and only the port and the serve flag lie outside it.
  const Command c = parse_command_line(std::vector<std::string>{"serve", "a.elf", "--port", "0", "--no-lse", "--bounce",
                                                                "5ms", "--hold", "PA1@1s+1s", "--reset", "3s"});
  EXPECT_TRUE(c.serve);
  // Port 0 must be kept as given and not mistaken for a missing --port, which yields
  // kDefaultServePort.
  EXPECT_EQ(c.port, 0u);
  EXPECT_EQ(c.run.image, "a.elf");
  EXPECT_FALSE(c.run.lse_present);
  EXPECT_EQ(c.run.holds.size(), 1u);
  EXPECT_EQ(c.run.resets.size(), 1u);
  EXPECT_EQ(parse_command_line(std::vector<std::string>{"serve", "a.elf"}).port, kDefaultServePort);
  EXPECT_FALSE(parse_command_line(std::vector<std::string>{"run", "a.elf"}).serve);

  // An option of the other command is reported as such and not as unknown, which tells the user
  // where it belongs. The rows give those options valid values, so nothing else is wrong with the
  // line. The last row shows that the missing image message names the command typed, here serve.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"serve", "a.elf", "--trace", "t.txt"}, "--trace is an option of run, not of serve"},
      {{"serve", "a.elf", "--for", "1s"}, "--for is an option of run, not of serve"},
      {{"serve", "a.elf", "--interactive"}, "--interactive is an option of run, not of serve"},
      {{"serve", "a.elf", "--gdb", "0"}, "--gdb is an option of run, not of serve"},
      {{"run", "a.elf", "--port", "80"}, "--port is an option of serve, not of run"},
      {{"serve", "a.elf", "--port", "65536"}, "bad port \"65536\" for --port (0-65535)"},
      {{"serve", "a.elf", "--port", "x"}, "bad port \"x\" for --port (0-65535)"},
      {{"serve", "a.elf", "--port", "1", "--port", "2"}, "--port given twice"},
      {{"serve"}, "missing IMAGE for serve"},
  };
  for (const auto& c : bad) {
    try {
      parse_command_line(c.args);
      ADD_FAILURE() << "accepted: " << c.args.back();
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace vboard::cli
