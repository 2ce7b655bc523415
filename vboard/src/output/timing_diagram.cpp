/*
 * Reads a text pin trace into one list of changes per pin, then draws chosen pins over a time
 * window as an SVG picture. The reader refuses times that run backwards, and the drawing relies on
 * that order for its binary search and its single forward pass. Changes too close to tell apart on
 * the page are merged into filled bands, so the output stays small for fast signals. Malformed
 * traces and unknown pins end in a TraceError.
 */
#include "output/timing_diagram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "common/quoted.h"

namespace vboard {

namespace {

constexpr int kLabelWidth = 64;
constexpr int kRightMargin = 16;
constexpr int kAxisHeight = 28;
constexpr int kRowHeight = 36;
// SVG y grows downwards, so the high level has the smaller offset.
constexpr double kHigh = 8, kLow = 28, kMiddle = 18;  // within a row

// A step of 1, 2 or 5 times a power of ten (in nanoseconds) that gives at most `most` ticks.
SimDuration tick_step(SimDuration span, int most) {
  // Example: 2 s with at most 7 ticks needs about 286 ms each; power becomes 100 ms, 1 and 2 times
  // that are too short, so the step is 500 ms.
  const double ns = to_seconds(span) * 1e9 / most;
  double power = 1;
  while (power * 10 <= ns) power *= 10;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= ns) return static_cast<SimDuration>(m * power) * (kQuantaPerSecond / 1'000'000'000);
  return static_cast<SimDuration>(10 * power) * (kQuantaPerSecond / 1'000'000'000);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  std::string s = text;
  // Zeros are stripped only behind a decimal point: 12.50 becomes 12.5 and 3.00 becomes 3, while
  // the zeros of 100 survive.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

const PinWave* PinTraceFile::find(const std::string& pin) const {
  // The pointer refers into `pins`, so it holds only while that vector is unchanged.
  for (const PinWave& w : pins)
    if (w.pin == pin) return &w;
  return nullptr;
}

PinTraceFile read_pin_trace(std::istream& in, const std::string& name) {
  PinTraceFile trace;
  // Maps a pin name to its position in trace.pins; a position stays valid when push_back moves the
  // elements, a pointer would not.
  std::map<std::string, std::size_t> index;
  std::string line;
  std::size_t number = 0;
  SimTime previous = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = name + ":" + std::to_string(number) + ": ";
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string seconds, pin, level, extra;
    if (!(words >> seconds >> pin >> level) || (words >> extra))
      throw TraceError(where + "expected \"<seconds> <pin> <0|1|z>\", got " + quoted(line));
    std::string why;
    // Checked before the unit is appended: otherwise a time written as 5m would reach
    // parse_duration as 5ms.
    const bool digits = !seconds.empty() && std::all_of(seconds.begin(), seconds.end(), [](char c) {
      return (c >= '0' && c <= '9') || c == '.';
    });
    const auto t = digits ? parse_duration(seconds + "s", &why) : std::nullopt;
    if (!t) throw TraceError(where + "bad time " + quoted(seconds));
    // Equal times pass, since several pins may change at one instant.
    if (*t < previous) throw TraceError(where + "time " + seconds + " s is before the line above");
    previous = *t;
    PinLevel value;
    if (level == "0") value = PinLevel::Low;
    else if (level == "1") value = PinLevel::High;
    else if (level == "z") value = PinLevel::Floating;
    else throw TraceError(where + "bad level " + quoted(level) + " (0, 1 or z)");
    auto [it, added] = index.try_emplace(pin, trace.pins.size());
    if (added) trace.pins.push_back({pin, {}});
    trace.pins[it->second].changes.push_back({*t, value});
    trace.last = *t;
  }
  // getline stops the loop both at the end of the input and on a read error; only bad() tells them
  // apart.
  if (in.bad()) throw TraceError("cannot read " + name);
  if (trace.pins.empty()) throw TraceError(name + ": no pin changes in it");
  return trace;
}

std::string axis_label(SimTime t, SimDuration step) {
  const double s = to_seconds(t), st = to_seconds(step);
  // The unit follows the step, not the time, so neighbouring labels match: with a 50 ms step, 0.25
  // s reads 250 ms. Times below a minute stay in seconds even when the step is in minutes.
  if (st >= 60 && s >= 60) return number(s / 60) + " min";
  if (st >= 0.1) return number(s) + " s";
  if (st >= 1e-4) return number(s * 1e3) + " ms";
  if (st >= 1e-7) return number(s * 1e6) + " us";
  return number(s * 1e9) + " ns";
}

void write_timing_svg(std::ostream& out, const PinTraceFile& trace, const DiagramOptions& options) {
  std::vector<const PinWave*> rows;
  // All pins are looked up before the first write, so an unknown one leaves no partial SVG.
  for (const std::string& pin : options.pins) {
    const PinWave* w = trace.find(pin);
    if (!w) throw TraceError("pin " + quoted(pin) + " is not in the trace");
    rows.push_back(w);
  }
  const SimTime from = options.from, to = options.to;
  const int plot_width = options.width - kLabelWidth - kRightMargin;
  const int height = kAxisHeight + static_cast<int>(rows.size()) * kRowHeight + 8;
  // A divisor in x_of, so `to` must lie after `from`.
  const double span = static_cast<double>(to - from);
  const auto x_of = [&](SimTime t) {
    return kLabelWidth + static_cast<double>(std::clamp(t, from, to) - from) / span * plot_width;
  };
  const auto px = [](double v) { return number(v); };

  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << options.width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << options.width << ' ' << height << "\" font-family=\"monospace\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // The time axis: a tick line through every row and its label on top.
  const SimDuration step = tick_step(to - from, std::max(2, plot_width / 90));
  out << "<g class=\"axis\" stroke=\"#dddddd\" fill=\"#555555\">\n";
  // Starts at the first multiple of the step not before `from`: 1.2 s with a 0.5 s step gives 1.5
  // s.
  for (SimTime t = (from + step - 1) / step * step; t <= to; t += step) {
    const std::string x = px(x_of(t));
    out << "<line x1=\"" << x << "\" y1=\"" << kAxisHeight - 6 << "\" x2=\"" << x << "\" y2=\"" << height - 8
        << "\"/><text x=\"" << x << "\" y=\"" << kAxisHeight - 10 << "\" stroke=\"none\" text-anchor=\"middle\">"
        << axis_label(t, step) << "</text>\n";
    if (to - t < step) break;  // no wrap at the end of the time base
  }
  out << "</g>\n";

  for (std::size_t r = 0; r < rows.size(); ++r) {
    const PinWave& w = *rows[r];
    const double top = kAxisHeight + static_cast<double>(r) * kRowHeight;
    const auto y_of = [&](PinLevel l) {
      return top + (l == PinLevel::High ? kHigh : l == PinLevel::Low ? kLow : kMiddle);
    };
    out << "<g class=\"pin\" data-pin=\"" << w.pin << "\">\n<text x=\"4\" y=\"" << px(top + kMiddle + 4) << "\">"
        << w.pin << "</text>\n";
    // The level at `from`, then each change in the window.
    auto it = std::upper_bound(w.changes.begin(), w.changes.end(), from,
                               [](SimTime t, const std::pair<SimTime, PinLevel>& c) { return t < c.first; });
    // upper_bound skips a change exactly at `from`, so that change supplies the starting level.
    // Without an earlier change the level is unknown, and nothing is drawn before the first one.
    std::optional<PinLevel> level;
    double x = kLabelWidth;
    if (it != w.changes.begin()) level = std::prev(it)->second;
    else if (it != w.changes.end()) x = x_of(it->first);
    std::string solid, dashed, bands;
    const auto line_to = [&](double x1) {
      // Also skips the line when a band widened to one pixel already reaches past x1.
      if (!level || x1 <= x) return;
      std::string& path = *level == PinLevel::Floating ? dashed : solid;
      path += "M" + px(x) + "," + px(y_of(*level)) + "H" + px(x1);
    };
    // A band open from first to second: changes within a pixel of its end join it.
    std::optional<std::pair<double, double>> band;
    const auto close_band = [&] {
      if (!band) return;
      bands += "<rect x=\"" + px(band->first) + "\" y=\"" + px(top + kHigh) + "\" width=\"" +
               px(band->second - band->first) + "\" height=\"" + px(kLow - kHigh) + "\"/>";
      // The level line resumes where the band ends.
      x = band->second;
      band.reset();
    };
    while (it != w.changes.end() && it->first <= to) {
      const double xc = x_of(it->first);
      auto end = it;  // the changes within a pixel of this one
      while (end != w.changes.end() && end->first <= to && x_of(end->first) - xc < 1.0) ++end;
      const PinLevel after = std::prev(end)->second;
      const double last_x = x_of(std::prev(end)->first);
      // Example: changes at x 100, 100.4 and 100.8 open a band from 100 to 101; one at 101.5 is
      // within a pixel of its end and stretches it to 101.5.
      if (band && xc - band->second < 1.0) {
        band->second = std::max(band->second, last_x);
      } else {
        // Must come before line_to, which starts from the x that closing the band moves.
        close_band();
        line_to(xc);
        if (end - it > 1) {
          band = {xc, std::max(last_x, xc + 1.0)};
        } else {
          // A repeated level gets no vertical edge.
          if (level && *level != after) solid += "M" + px(xc) + "," + px(y_of(*level)) + "V" + px(y_of(after));
          x = xc;
        }
      }
      // Kept up to date inside bands too, so the line after a band has the right height.
      level = after;
      it = end;
    }
    close_band();
    line_to(x_of(to));  // the trace says no more than that the level held on
    if (!solid.empty()) out << "<path class=\"level\" fill=\"none\" stroke=\"#1b5e20\" stroke-width=\"1.5\" d=\"" << solid << "\"/>\n";
    if (!dashed.empty())
      out << "<path class=\"z\" fill=\"none\" stroke=\"#888888\" stroke-dasharray=\"4 3\" d=\"" << dashed << "\"/>\n";
    if (!bands.empty()) out << "<g class=\"band\" fill=\"#1b5e20\" fill-opacity=\"0.5\">" << bands << "</g>\n";
    out << "</g>\n";
  }
  out << "</svg>\n";
}

}  // namespace vboard
