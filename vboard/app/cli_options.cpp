/*
 * Turns the arguments of run and serve into a Command, builds the help text, and maps the parsed
 * run options to the settings of a session. Parsing goes through the arguments once, filling the
 * Command as it goes, and then checks the combinations, so options may come in any order. Bad
 * input of every kind ends in a UsageError whose text names the offending argument or option. The
 * help and the combination checks read the same exclusion table, and pin names come from the board
 * pin table, so these cannot drift apart.
 */
#include "cli_options.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/quoted.h"
#include "exit_status.h"
#include "parts/board_pins.h"

namespace vboard::cli {

namespace {

// A duration or an instant of the run, at most kLongestRun; nothing, with the
// reason in `why`, for anything else.
std::optional<SimDuration> run_time(std::string_view text, std::string& why) {
  return parse_board_duration(text, &why);
}

// Converts an option's value, or throws a UsageError quoting the value, the option and the
// parser's reason. The option name is passed in so that --for, --reset and --bounce can share
// this.
SimDuration duration_for(std::string_view value, std::string_view option) {
  std::string why;
  const auto d = run_time(value, why);
  if (!d) throw UsageError("bad duration " + quoted(value) + " for " + std::string(option) + ": " + why);
  return *d;
}

// A pin of role Key in the board pin table.
std::optional<PinId> key_pin(std::string_view name) {
  const auto pin = parse_pin_name(name);
  // The order of the tests matters: a name may parse as a pin yet have no entry in the board
  // table, and the role can be read only once that entry is known to exist.
  if (!pin || !board_pin(*pin) || board_pin(*pin)->role != PinRole::Key) return std::nullopt;
  return pin;
}

// Accepts plain decimal digits and nothing else. "12x" fails because parsing stops before the x,
// "-1" because the target type is unsigned, and 2^64 because from_chars reports it as out of
// range.
std::uint64_t seed_for(std::string_view value) {
  std::uint64_t seed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
  if (value.empty() || error != std::errc() || end != value.data() + value.size())
    throw UsageError("bad seed " + quoted(value) + " for --seed (a whole number from 0 to 2^64-1)");
  return seed;
}

}  // namespace

KeyHold parse_hold(std::string_view text) {
  // Builds the error without throwing it, so each failure below reads as a throw and the compiler
  // sees that the path ends there. The whole hold text is quoted along with the particular reason.
  const auto bad = [&](std::string_view why) {
    return UsageError("bad hold " + quoted(text) + " for --hold (" + std::string(why) + ")");
  };
  const auto at = text.find('@');
  // Looking for '+' only from the '@' onwards guarantees that plus is greater than at, so the
  // length plus - at - 1 used below cannot wrap around. A '+' before the '@' stays in the pin name
  // and is refused there.
  const auto plus = text.find('+', at == std::string_view::npos ? 0 : at);
  if (at == std::string_view::npos || plus == std::string_view::npos)
    throw bad("expected PIN@TIME+DURATION");

  const std::string_view pin_name = text.substr(0, at);
  const auto pin = key_pin(pin_name);
  if (!pin) throw bad("unknown key " + quoted(pin_name) + ", keys are " + pin_range_name(PinRole::Key, "-"));

  const std::string_view start_text = text.substr(at + 1, plus - at - 1);
  const std::string_view length_text = text.substr(plus + 1);
  std::string why;
  const auto start = run_time(start_text, why);
  if (!start) throw bad("bad time " + quoted(start_text) + ": " + why);
  const auto length = run_time(length_text, why);
  if (!length) throw bad("bad duration " + quoted(length_text) + ": " + why);
  if (*length == 0) throw bad("zero duration");
  // Each part is within the limit by itself, but the sum need not be: with a limit of 200h, a
  // press at 150h lasting 100h would end at 250h. An end exactly at the limit is accepted.
  if (*start + *length > kLongestRun) throw bad("ends after " + std::string(kLongestRunText) + ", the longest run");
  return KeyHold{*pin, *start, *length};
}

// Throws UsageError at the first problem, so a Command that is returned has passed every check
// here. The views used while parsing point into args; what outlives the loop is stored as strings
// or converted values.
Command parse_command_line(std::span<const std::string> args) {
  Command command;
  // Help wins wherever it stands, even where an option's value is expected, and before any other
  // check, so a line with mistakes in it still gets the help. The rest of the Command then keeps
  // its defaults.
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; })) {
    command.help = true;
    return command;
  }
  if (args.empty()) throw UsageError("missing command (try vboard --help)");
  if (args[0] != "run" && args[0] != "serve")
    throw UsageError("unknown command " + quoted(args[0]) + " (try vboard --help)");
  command.serve = args[0] == "serve";
  const std::string verb = args[0];

  RunOptions& run = command.run;
  bool have_port = false;
  bool have_image = false;
  bool have_for = false;
  bool have_timescale = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The size test comes first because arg[0] must not be read from an empty argument. It also
    // makes a lone "-" count as the image name rather than as an option.
    if (arg.size() < 2 || arg[0] != '-') {
      if (have_image) throw UsageError("extra argument " + quoted(arg));
      if (arg.empty()) throw UsageError("empty IMAGE name for run");
      run.image = arg;
      have_image = true;
      continue;
    }

    // "--opt value" or "--opt=value".
    std::string_view name = arg;
    // An empty optional means there was no '=', which differs from an empty value: "--trace="
    // reaches the empty file name check, while a bare "--trace" takes the next argument.
    std::optional<std::string_view> inline_value;
    // Only the first '=' splits, so "--vcd=a=b" names the file "a=b". Arguments with a single dash
    // are not split and end up as unknown options.
    if (const auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    const std::string option(name);
    // Fetches the option's value, either the inline one or the next argument. Taking the next
    // argument moves the loop index, so a branch must call this at most once, or it would swallow
    // a second argument.
    const auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      // A following option means the value was left out, not that it is the value.
      if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
        throw UsageError("missing value for " + option);
      // Values with a single dash do pass the test above, because "-" stands for standard output.
      // A value that starts with "--" has to be written as "--opt=value".
      return args[++i];
    };
    // For options without a value. Giving such an option twice is harmless, since it stores the
    // same setting again.
    const auto flag = [&](bool& target, bool set_to) {
      if (inline_value) throw UsageError(option + " takes no value");
      target = set_to;
    };
    // The optional doubles as the record that the option was given, so the repeat is refused
    // before the second value is read.
    const auto file = [&](std::optional<std::string>& target) {
      if (target) throw UsageError(option + " given twice");
      const std::string_view path = value();
      if (path.empty()) throw UsageError("empty file name for " + option);
      target = std::string(path);
    };

    // serve takes the board's options; what a run writes or how it is driven is run's.
    static constexpr std::string_view kRunOnly[] = {"--for",  "--trace",    "--vcd",      "--realtime",   "--leds",
                                                    "--lcd",  "--gdb",      "--scenario", "--interactive",
                                                    "--vcd-timescale"};
    // Compares the name without its "=value" part, so "--for=1s" is refused for serve just as
    // "--for 1s" is, and before the value is looked at.
    if (command.serve && std::find(std::begin(kRunOnly), std::end(kRunOnly), name) != std::end(kRunOnly))
      throw UsageError(option + " is an option of run, not of serve");
    if (name == "--port") {
      if (!command.serve) throw UsageError("--port is an option of serve, not of run");
      if (have_port) throw UsageError("--port given twice");
      const std::string_view text = value();
      unsigned port = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      // The number is parsed as unsigned and compared with 65535 before the cast to 16 bits;
      // otherwise 65536 would silently become port 0, which asks for any free port.
      if (error != std::errc{} || end != text.data() + text.size() || port > 65535)
        throw UsageError("bad port " + quoted(text) + " for --port (0-65535)");
      command.port = static_cast<std::uint16_t>(port);
      have_port = true;
    } else if (name == "--for") {
      if (have_for) throw UsageError("--for given twice");
      run.run_for = duration_for(value(), name);
      have_for = true;
    } else if (name == "--trace") {
      file(run.trace);
    } else if (name == "--vcd") {
      file(run.vcd);
    } else if (name == "--vcd-timescale") {
      if (have_timescale) throw UsageError("--vcd-timescale given twice");
      have_timescale = true;
      const std::string_view text = value();
      const auto timescale = VcdWriter::parse_timescale(text);
      if (!timescale)
        throw UsageError("bad timescale " + quoted(text) + " for --vcd-timescale (1, 10 or 100 of ps, ns, us, ms or s, e.g. 1us)");
      run.vcd_timescale = *timescale;
    } else if (name == "--hold") {
      // Holds and resets collect in the order given and are not sorted or merged here.
      run.holds.push_back(parse_hold(value()));
    } else if (name == "--no-hse") {
      flag(run.hse_present, false);
    } else if (name == "--no-lse") {
      flag(run.lse_present, false);
    } else if (name == "--reset") {
      run.resets.push_back(duration_for(value(), name));
    } else if (name == "--no-fast-forward") {
      flag(run.fast_forward, false);
    } else if (name == "--no-deferred-pins") {
      flag(run.defer_unheard_pins, false);
    } else if (name == "--realtime") {
      flag(run.realtime, true);
    } else if (name == "--leds") {
      // Looks at the inline value directly instead of calling value(), since the value is
      // optional: in "--leds edges" the second word is read as the IMAGE. When the option is
      // repeated, the last form decides whether edges are shown.
      if (inline_value && *inline_value != "edges") throw UsageError("--leds takes no value but =edges");
      run.leds = true;
      run.leds_edges = inline_value.has_value();
    } else if (name == "--lcd") {
      file(run.lcd);
    } else if (name == "--gdb") {
      if (run.gdb_port) throw UsageError("--gdb given twice");
      const std::string_view text = value();
      unsigned port = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (error != std::errc{} || end != text.data() + text.size() || port > 65535)
        throw UsageError("bad port " + quoted(text) + " for --gdb (0-65535)");
      run.gdb_port = static_cast<std::uint16_t>(port);
    } else if (name == "--no-display") {
      flag(run.display_present, false);
    } else if (name == "--bounce") {
      // Neither --bounce nor --seed tracks repeats, so the last one given counts.
      run.bounce = duration_for(value(), name);
    } else if (name == "--seed") {
      run.seed = seed_for(value());
    } else if (name == "--scenario") {
      file(run.scenario);
    } else if (name == "--interactive") {
      flag(run.interactive, true);
    } else {
      throw UsageError("unknown option " + quoted(name));
    }
  }
  if (!have_image) throw UsageError("missing IMAGE for " + verb);
  // Checked after the loop so that --vcd-timescale may come before --vcd.
  if (have_timescale && !run.vcd) throw UsageError("--vcd-timescale goes with --vcd");
  // An optional that was not set never equals "-", so these comparisons need no separate test for
  // whether the option was given.
  if (run.trace == "-" && run.vcd == "-")
    throw UsageError("--trace and --vcd cannot both write to standard output");
  if (run.leds && (run.trace == "-" || run.vcd == "-"))
    throw UsageError("--leds writes to standard output; send --trace or --vcd to a file");
  if (run.lcd == "-" && (run.leds || run.trace == "-" || run.vcd == "-"))
    throw UsageError("--lcd - shares standard output with --leds, --trace - or --vcd -; send one to a file");
  // Maps an option name from the exclusion table to whether it was used. Names not listed return
  // false, so an option newly added to kExclusions needs a line here as well, or its pairs are
  // never refused.
  const auto given = [&](std::string_view option) {
    if (option == "--realtime") return run.realtime;
    if (option == "--gdb") return run.gdb_port.has_value();
    if (option == "--scenario") return run.scenario.has_value();
    if (option == "--lcd") return run.lcd.has_value();
    if (option == "--no-display") return !run.display_present;
    if (option == "--interactive") return run.interactive;
    if (option == "--leds") return run.leds;
    if (option == "--for") return have_for;
    return false;
  };
  for (const Exclusion& e : kExclusions)
    if (given(e.option) && given(e.other))
      throw UsageError(std::string(e.option) + " and " + e.other + " cannot be combined: " + e.why);
  if (run.interactive && (run.trace == "-" || run.vcd == "-" || run.lcd == "-"))
    throw UsageError("--interactive takes the terminal: send --trace, --vcd and --lcd to files");
  // A debugging session has no natural length, so the default run time is replaced unless --for
  // was given. This must happen before run_for is compared with resets and holds below.
  if (run.gdb_port && !have_for) run.run_for = kNever;
  run.run_for_given = have_for;
  // A reset or a press that the run never reaches is a mistake: refused, not
  // left to do nothing. Runs that last until gdb or q ends them have no end here.
  const bool open_ended = run.scenario || (run.gdb_port && !have_for) || (run.interactive && !have_for);
  // The comparisons below are strict, so an event exactly at the end is accepted: with --for 2s, a
  // reset at 2s passes and one a nanosecond later is refused.
  if (!open_ended) {
    const std::string end = format_seconds(run.run_for) + " s (" + (have_for ? "--for" : "the default --for") + ")";
    for (SimTime t : run.resets)
      if (t > run.run_for)
        throw UsageError("--reset at " + format_seconds(t) + " s comes after the run's end at " + end);
    // Only the start of a press is compared. One that begins in time and lasts beyond the end,
    // such as 9s+5s in a 10s run, is allowed.
    for (const KeyHold& h : run.holds)
      if (h.start > run.run_for)
        throw UsageError("--hold " + h.pin.name() + " at " + format_seconds(h.start) +
                         " s comes after the run's end at " + end);
  }
  return command;
}

// Fills the placeholders in a fixed text from the tables the program itself uses. The raw string
// is printed as it stands, so its line breaks and column positions are the layout the user sees.
std::string usage() {
  // The pins named come from the board pin table: {KEYS} and {LEDS} below.
  std::string text = R"(usage: vboard run IMAGE [options]
       vboard serve IMAGE [--port N] [board options]
       vboard plot TRACE [--from TIME] [--to TIME] [--pins LIST] --svg FILE|-
       vboard --help

run: runs a firmware image (an ELF file) on the virtual STM32F103VB board and
prints a summary on standard error.

serve: the board in a web browser, on 127.0.0.1 port N (default 8000; 0 takes
a free one); the address is printed. It takes the board options below
(--hold, --no-hse, --no-lse, --reset, --no-fast-forward, --no-deferred-pins,
--no-display, --bounce, --seed) and runs until Ctrl-C.

plot: draws a pin trace (run's --trace) as a timing diagram in SVG, from
TIME to TIME (default: the whole trace), one row for each pin of LIST
(e.g. PB8,PB9; default: every pin that changes).

options:
  --for DURATION        simulated time to run (default 10s)
  --trace FILE|-        write every change of a board pin, one line each:
                        "<seconds> <pin> <0|1|z>", e.g. "2.000012345 PB8 1"
  --vcd FILE|-          write the board pins as a VCD waveform file
  --vcd-timescale UNIT  the VCD's time unit: 1, 10 or 100 of ps, ns, us, ms or
                        s (default 1ns); times round down to it
  --hold PIN@TIME+DURATION
                        hold key PIN ({KEYS}) pressed from TIME for DURATION,
                        e.g. PA0@1.5s+200ms; may be given more than once,
                        and holds of one key that overlap or touch are one
                        press
  --no-hse              run without the 8 MHz crystal
  --no-lse              run without the 32.768 kHz watch crystal
  --reset TIME          pull the reset line at TIME: the program restarts,
                        every register returns to its reset value except the
                        backup domain (RTC, backup registers, watch crystal);
                        may be given more than once
  --no-fast-forward     execute idle loops instead of skipping them
  --no-deferred-pins    step every timer period, also while no one hears
                        the timer's output pins
  --realtime            pace simulated time to the wall clock
  --leds                show the LED bank {LEDS} on standard output at each
                        change: '#' lit, '.' dark, '-' not driven; the
                        display's two rows beside it; an LED driven faster
                        than the eye follows (PWM) as its brightness over each
                        100 ms, '1' to '9' tenths lit
  --leds=edges          the same with a line at every edge, PWM or not
  --lcd FILE|-          write the display's text at each change, one line
                        each: "<seconds> |<row 0>|<row 1>|", 16 characters a
                        row, '?' for a character outside printable ASCII
  --no-display          run without the display module: nothing on PC0-PC3
                        and PC10-PC12 but the chip's own pulls
  --bounce DURATION     every press and release of a key bounces for about
                        DURATION, as a mechanical contact does (e.g. 5ms)
  --seed N              picks the bounce pattern (default 1): the same N,
                        the same bounces
  --gdb PORT            wait for gdb (target remote :PORT) on 127.0.0.1 and
                        run under its control; without --for the run lasts
                        until gdb kills it (PORT 0: any free port, printed)
  --scenario FILE       run the steps of a YAML scenario (README) and check
                        its expectations: exit 1 when one fails, one line each
  --interactive         the board in the terminal, in real time: LEDs,
                        display, keys; 1-4 press PA0-PA3, r resets, p pauses,
                        q quits; runs until q unless --for is given;
                        --trace, --vcd and --lcd to files record it
  -h, --help            print this help

DURATION and TIME: a decimal number and a unit, h, min, s, ms, us or ns
(1.5h, 90min, 2s, 1.5s, 150ms, 20us, 100ns), in whole nanoseconds, at most
200h.

Options that do not go together:
{EXCLUSIONS}
Exit status:
{EXIT})";
  // Replaces every occurrence of a token. The search resumes after the inserted value, so a value
  // that contained its own token could not cause an endless loop.
  const auto put = [&text](std::string_view token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  };
  put("{KEYS}", pin_range_name(PinRole::Key, "-"));
  put("{LEDS}", pin_range_name(PinRole::Led, ".."));
  put("{EXIT}", exit_status_help());
  std::string exclusions;
  for (const Exclusion& e : kExclusions)
    exclusions += "  " + std::string(e.option) + " with " + e.other + ": " + e.why + "\n";
  // Each exclusion row ends in a newline and the placeholder is followed by another, which leaves
  // a blank line before "Exit status:".
  put("{EXCLUSIONS}", exclusions);
  return text;
}

// Lays out the exit status table as two columns, with statuses on the left and word-wrapped
// descriptions from column 12. Lines end in a newline, the last one included, and an entry with an
// empty description prints nothing.
std::string exit_status_help() {
  constexpr std::size_t kIndent = 12, kWidth = 78;
  std::string text;
  for (const ExitStatus& s : kExitStatuses) {
    std::string line = "  " + std::string(s.statuses);
    // Pads the left column to 12 characters, but always leaves at least one space: "  0" grows
    // from 3 to 12, while a 14-character prefix becomes 15.
    line.resize(std::max(line.size() + 1, kIndent), ' ');
    std::string when;
    // Backticks in the table's descriptions are dropped, since they would be noise in a terminal.
    // This precedes the wrapping, so they do not count towards the width.
    for (const char* c = s.when; *c; ++c)
      if (*c != '`') when += *c;
    std::size_t at = 0;
    bool first = true;
    while (at < when.size()) {
      // There are 78 - 12 = 66 characters for each piece of the description. A remainder that fits
      // is taken whole.
      std::size_t room = kWidth - kIndent, end = at + room;
      if (end >= when.size()) {
        end = when.size();
      } else {
        // The search includes position end itself, so a piece of exactly 66 characters followed by
        // a space is not cut short.
        const std::size_t space = when.rfind(' ', end);
        // A space at or before the start of the piece would give no progress, so a word longer
        // than the room is cut at the width instead. The npos test is needed because npos is
        // larger than any index.
        end = space != std::string::npos && space > at ? space : end;
      }
      if (!first) line = std::string(kIndent, ' ');
      text += line + when.substr(at, end - at) + "\n";
      first = false;
      // Skips the space the line was broken at, so the next line does not start with it. With a
      // break at 60, characters 0 to 59 are printed and the next piece starts at 61. After a cut
      // inside a word nothing is skipped.
      at = end < when.size() && when[end] == ' ' ? end + 1 : end;
    }
  }
  return text;
}

}  // namespace vboard::cli

namespace vboard::cli {

// Carries over only what shapes the board and its session. The run length, output files, gdb port
// and scenario are not part of the result, and nothing is validated here: the values are expected
// to come from parse_command_line.
SessionOptions session_options(const RunOptions& run) {
  SessionOptions session;
  session.image = run.image;
  // A reference into the result, so the assignments below fill the session that is returned; a
  // copy would lose them.
  BoardOptions& board = session.board;
  board.hse_present = run.hse_present;
  board.display_present = run.display_present;
  board.lse_present = run.lse_present;
  board.resets = run.resets;
  board.fast_forward = run.fast_forward;
  board.defer_unheard_pins = run.defer_unheard_pins;
  board.holds = run.holds;
  // The fields are set by position: the duration first, then the seed of the bounce pattern.
  session.bounce = {run.bounce, run.seed};
  // The line view and scenarios print each report as it comes; the
  // interactive view shows them in its frame.
  session.echo_reports = !run.interactive;
  return session;
}

}  // namespace vboard::cli
