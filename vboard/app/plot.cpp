/*
 * Turns the arguments of the plot command into a checked PlotOptions, then reads a pin trace and
 * draws it as an SVG timing diagram. parse_plot looks at the text alone and refuses repeated,
 * unknown or incomplete options. run_plot makes the checks that need the trace, such as whether a
 * pin is in it and whether the span has any length. It opens the SVG only after they pass, so a
 * refused request leaves an existing file as it was.
 */
#include "plot.h"

#include <fstream>
#include <iostream>

#include "cli_options.h"
#include "common/quoted.h"
#include "output/timing_diagram.h"

namespace vboard {

PlotOptions parse_plot(std::span<const std::string> args) {
  PlotOptions options;
  bool have_trace = false, have_svg = false, have_pins = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters, so it counts as the trace name (standard input)
    // and not as an option.
    if (arg.size() < 2 || arg[0] != '-') {
      if (have_trace) throw cli::UsageError("extra argument " + quoted(arg));
      if (arg.empty()) throw cli::UsageError("empty TRACE name for plot");
      options.trace = arg;
      have_trace = true;
      continue;
    }
    std::string name = arg, inline_value;
    bool has_inline = false;
    // The cut is at the first "=", so a value may hold others: "--svg=a=b.svg" gives the name
    // "--svg" and the value "a=b.svg".
    if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
      has_inline = true;
    }
    // Taking the next argument advances i, so this may be called once per option. A following "--"
    // word is not taken as a value, but "-" is, which lets --svg name standard output.
    const auto value = [&]() -> std::string {
      if (has_inline) return inline_value;
      if (i + 1 >= args.size() || args[i + 1].starts_with("--")) throw cli::UsageError("missing value for " + name);
      return args[++i];
    };
    const auto instant = [&](std::optional<SimTime>& target) {
      if (target) throw cli::UsageError(name + " given twice");
      const std::string text = value();
      std::string why;
      const auto t = parse_duration(text, &why);
      if (!t) throw cli::UsageError("bad time " + quoted(text) + " for " + name + ": " + why);
      target = *t;
    };
    if (name == "--from") {
      instant(options.from);
    } else if (name == "--to") {
      instant(options.to);
    } else if (name == "--pins") {
      if (have_pins) throw cli::UsageError("--pins given twice");
      const std::string list = value();
      std::size_t start = 0;
      // The "<=" gives a trailing comma its empty last name: for "PA1," start becomes 4, equal to
      // the size, and the empty pin is refused. For "PA1" start also becomes 4, past the size of
      // 3, and the loop ends.
      while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        const std::string pin = list.substr(start, comma - start);
        if (pin.empty()) throw cli::UsageError("empty pin name in --pins " + quoted(list));
        options.pins.push_back(pin);
        start = comma + 1;
      }
      have_pins = true;
    } else if (name == "--svg") {
      if (have_svg) throw cli::UsageError("--svg given twice");
      options.svg = value();
      if (options.svg.empty()) throw cli::UsageError("empty file name for --svg");
      have_svg = true;
    } else {
      throw cli::UsageError("unknown option " + quoted(name) + " for plot");
    }
  }
  if (!have_trace) throw cli::UsageError("missing TRACE for plot");
  if (!have_svg) throw cli::UsageError("missing --svg FILE for plot");
  // With just one of the two given, the order can't be judged until run_plot knows where the trace
  // ends.
  if (options.from && options.to && *options.to <= *options.from)
    throw cli::UsageError("--to must be after --from");
  return options;
}

int run_plot(const PlotOptions& options) {
  PinTraceFile trace;
  if (options.trace == "-") {
    trace = read_pin_trace(std::cin, "standard input");
  } else {
    std::ifstream in(options.trace, std::ios::binary);
    if (!in) throw cli::UsageError("cannot read " + quoted(options.trace));
    trace = read_pin_trace(in, options.trace);
  }
  DiagramOptions diagram;
  diagram.from = options.from.value_or(0);
  diagram.to = options.to.value_or(trace.last);
  // Reached when --to is absent and --from lies at or after the end of the trace, or when the
  // trace ends at time 0.
  if (diagram.to <= diagram.from)
    throw cli::UsageError("nothing to draw: the trace ends at " + format_seconds(trace.last) + " s; give --to");
  diagram.pins = options.pins;
  if (diagram.pins.empty()) {
    // A single entry does not count as a change. If no pin has more than one, every pin is drawn
    // rather than none.
    for (const PinWave& w : trace.pins)
      if (w.changes.size() > 1) diagram.pins.push_back(w.pin);
    if (diagram.pins.empty())
      for (const PinWave& w : trace.pins) diagram.pins.push_back(w.pin);
  }
  for (const std::string& pin : diagram.pins)
    if (!trace.find(pin)) throw cli::UsageError("pin " + quoted(pin) + " for --pins is not in the trace");
  if (options.svg == "-") {
    write_timing_svg(std::cout, trace, diagram);
    // The flush pushes out what is still buffered, so that a late failure such as a full disk
    // shows in the stream's state.
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write standard output for --svg");
    return 0;
  }
  std::ofstream out(options.svg, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + quoted(options.svg) + " for --svg");
  write_timing_svg(out, trace, diagram);
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + quoted(options.svg) + " for --svg");
  return 0;
}

}  // namespace vboard
