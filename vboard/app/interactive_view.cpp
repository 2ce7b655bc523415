/*
 * Runs the board in step with the wall clock while a curses screen takes keys and shows the LEDs,
 * the display and the latest report. Each frame passes the waiting keys to an InteractiveSession,
 * advances the board toward the instant the wall clock asks for, and draws the brightness gathered
 * since the last frame. That instant is reckoned from two anchors, one wall and one simulated,
 * which must be set together. Output files are opened before curses takes the screen, and the
 * screen is given back before the closing reports are printed.
 */
#include "interactive_view.h"

#include <curses.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "board/board.h"
#include "exit_status.h"
#include "interactive_session.h"
#include "output/lcd_view.h"
#include "parts/hd44780_module.h"
#include "run_outputs.h"
#include "session/session.h"

namespace vboard {
namespace {

using Clock = std::chrono::steady_clock;

// Also the budget for simulating within a frame: when it is spent, the view draws even if the
// board is behind.
constexpr auto kFrame = std::chrono::milliseconds(33);  // about 30 looks a second
// Simulated time run between two looks at the wall clock while catching up.
constexpr SimDuration kChunk = milliseconds(5);
// Further behind real time than this, the view stops trying to catch up and
// shows the speed it manages.
constexpr SimDuration kMostBehind = milliseconds(100);

// The handler only stores the number; the frame loop looks at it and does the actual ending
// outside signal context.
volatile std::sig_atomic_t g_view_signal = 0;
void on_view_signal(int signal) { g_view_signal = signal; }

std::string too_small(int columns, int lines) {
  return "the terminal is " + std::to_string(columns) + "x" + std::to_string(lines) + ", the interactive view needs " +
         std::to_string(kViewColumns) + "x" + std::to_string(kViewLines);
}

// The curses screen, ended however the run ends.
class Terminal {
 public:
  Terminal() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
      throw cli::UsageError("--interactive needs a terminal on standard input and output");
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) throw cli::UsageError("--interactive cannot drive this terminal (TERM=" + term() + ")");
    if (COLS < kViewColumns || LINES < kViewLines) {
      const std::string message = too_small(COLS, LINES);
      // A constructor that throws never gets its destructor run, so the screen must be ended by
      // hand here, or the message would land in a terminal still in curses mode.
      close();
      throw cli::UsageError(message);
    }
    cbreak();
    noecho();
    // getch() then returns ERR at once when no key waits, which is what lets the frame loop drain
    // the keys without stalling the board.
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
  }
  ~Terminal() { close(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

 private:
  static std::string term() {
    const char* t = std::getenv("TERM");
    return t ? t : "";
  }
  void close() {
    // Makes a second call harmless, and skips endwin() when no screen was ever made.
    if (!screen_) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  SCREEN* screen_ = nullptr;
};

// Simulated over wall time across the last second or so.
class SpeedMeter {
 public:
  // Drops samples older than a second but keeps at least two, so a speed can still be told when
  // frames come more than a second apart.
  void add(Clock::time_point wall, SimTime sim) {
    samples_.push_back({wall, sim});
    while (samples_.size() > 2 && wall - samples_.front().first > std::chrono::seconds(1)) samples_.pop_front();
  }
  void clear() { samples_.clear(); }
  // Empty until two samples span some wall time; the view shows "..." meanwhile. 0.5 s simulated
  // over 1 s of wall time gives 0.5.
  std::optional<double> speed() const {
    if (samples_.size() < 2) return std::nullopt;
    const double wall = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    if (wall <= 0) return std::nullopt;
    return to_seconds(samples_.back().second - samples_.front().second) / wall;
  }

 private:
  std::deque<std::pair<Clock::time_point, SimTime>> samples_;
};

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

struct ViewState {
  std::string image;
  bool paused = false;
  bool over = false;  // --for has run out: time stands, keys do nothing
  std::optional<double> speed;
  std::string status;  // the latest report, or what ended the run
};

void draw(const ViewState& state, Board& board, InteractiveSession& session, const std::vector<double>& brightness) {
  erase();
  // Checked at every draw, since the window may shrink after the start; the run goes on and only
  // the picture is replaced.
  if (COLS < kViewColumns || LINES < kViewLines) {
    mvaddnstr(0, 0, too_small(COLS, LINES).c_str(), COLS);
    refresh();
    return;
  }
  mvaddstr(0, 1, ("vboard  " + state.image).c_str());
  const char* mode = state.over ? "ENDED" : state.paused ? "PAUSED" : "running";
  // Right-aligned with one column to spare: "PAUSED" starts at column 66 - 1 - 6 = 59.
  mvaddstr(0, kViewColumns - 1 - static_cast<int>(std::string(mode).size()), mode);
  std::string time_line = "virtual time " + fixed(to_seconds(board.now()), 3) + " s   speed ";
  time_line += state.paused || state.over ? "-" : state.speed ? fixed(*state.speed, 2) + "x" : "...";
  mvaddstr(1, 1, time_line.c_str());

  mvaddstr(3, 1, "LEDs");
  const auto& leds = session.leds();
  for (std::size_t i = 0; i < leds.size(); ++i) {
    // Seven columns to an LED, five of them the lamp: the eighth starts at 9 + 7 * 7 = 58 and ends
    // at 62, inside the 66 the view requires.
    const int x = 9 + static_cast<int>(i) * 7;
    const double b = brightness[i];
    const std::string name = leds[i].name();
    mvaddstr(3, x + (5 - static_cast<int>(name.size())) / 2, name.c_str());
    // Lit, dark, not driven, or dimmed: how long it was lit since the last look.
    const char* lamp = b < 0 ? "[ - ]" : b >= 0.995 ? "[###]" : b <= 0.0 ? "[   ]" : "[ + ]";
    if (b >= 0.995) attron(A_BOLD);
    mvaddstr(4, x, lamp);
    attroff(A_BOLD);
    // Shares under a tenth keep one decimal, so a faint LED at 0.004 reads 0.4% and not 0%.
    const std::string percent = b < 0 ? "" : fixed(b * 100.0, b > 0 && b < 0.1 ? 1 : 0) + "%";
    mvaddstr(5, x + 4 - static_cast<int>(percent.size()), percent.c_str());
  }

  mvaddstr(7, 1, "Display");
  if (Hd44780Module* display = board.display()) {
    const std::string rows = LcdView::rows(display->screen());  // "|row 0|row 1|"
    mvaddstr(7, 10, "+----------------+");
    // Character 0 is a bar, 1 to 16 the first row, 17 the bar between, and 18 to 33 the second
    // row.
    mvaddstr(8, 10, ("|" + rows.substr(1, 16) + "|").c_str());
    mvaddstr(9, 10, ("|" + rows.substr(18, 16) + "|").c_str());
    mvaddstr(10, 10, "+----------------+");
  } else {
    mvaddstr(8, 10, "(none on this board: --no-display)");
  }

  mvaddstr(12, 1, "Keys");
  const auto& keys = session.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string key = std::to_string(i + 1) + ":" + keys[i].name() + (session.key_down(i) ? " [#]" : " [ ]");
    mvaddstr(12, 9 + static_cast<int>(i) * 12, key.c_str());
  }
  mvaddstr(14, 1, "1-4 press a key for 150 ms a stroke; held, it stays down while");
  mvaddstr(15, 1, "it repeats.   r reset (the reset line)   p pause   q quit");
  mvaddnstr(17, 1, state.status.c_str(), kViewColumns - 2);
  refresh();
}

}  // namespace

int run_interactive(const cli::RunOptions& options) {
  Session run(cli::session_options(options));
  Board& board = run.board();
  InteractiveSession session(board, run.options().bounce);
  // Without --for the end is the largest time there is, so the comparisons with it below need no
  // special case.
  const SimTime end = options.run_for_given ? board.now() + options.run_for : std::numeric_limits<SimTime>::max();
  // Recorded as a line run records them: to files, the terminal being the view.
  cli::check_outputs_can_be_opened(options);
  std::vector<cli::Output> outputs;
  // Room for all three, so adding one never moves those already opened.
  outputs.reserve(3);
  SessionOutputs watch;
  if (options.trace) watch.trace = outputs.emplace_back(cli::open_output(*options.trace, "--trace")).stream;
  if (options.vcd) {
    watch.vcd = outputs.emplace_back(cli::open_output(*options.vcd, "--vcd")).stream;
    watch.vcd_timescale = options.vcd_timescale;
  }
  if (options.lcd) watch.lcd = outputs.emplace_back(cli::open_output(*options.lcd, "--lcd")).stream;
  run.attach(watch, end);
  std::string failure;

  std::optional<Terminal> terminal;
  terminal.emplace();
  // Set after the terminal is up, because curses may install its own handlers for these signals
  // when it starts.
  std::signal(SIGINT, on_view_signal);
  std::signal(SIGTERM, on_view_signal);
  ViewState state;
  state.image = std::filesystem::path(options.image).filename().string();
  SpeedMeter meter;
  auto anchor_wall = Clock::now();
  SimTime anchor_sim = board.now();
  const auto wall_start = anchor_wall;
  bool quit = false;
  std::size_t reports_seen = 0;

  while (!quit && !g_view_signal && failure.empty()) {
    const auto frame_start = Clock::now();
    // Worked out before the keys are read, so a stroke cannot reach a board whose time has ended.
    state.over = board.now() >= end;
    for (int ch = getch(); ch != ERR; ch = getch()) {
      if (ch == 'q' || ch == 'Q') quit = true;
      else if (state.over) continue;  // the run is over: only q
      else if (ch >= '1' && ch <= '4') session.stroke(static_cast<std::size_t>(ch - '1'));
      else if (ch == 'r' || ch == 'R') session.reset();
      else if (ch == 'p' || ch == 'P') {
        state.paused = !state.paused;
        // Both anchors restart here, or a pause of ten seconds would be owed as ten seconds of
        // catching up. The meter is emptied for the same reason: the pause would count as slow
        // running.
        anchor_wall = Clock::now();
        anchor_sim = board.now();
        meter.clear();
      }
    }
    if (quit) break;
    if (!state.paused && !board.stuck() && board.now() < end) {
      const auto elapsed = std::chrono::duration<double>(Clock::now() - anchor_wall).count();
      // Reckoned from the anchors and not from the last frame, so rounding and late frames do not
      // add up. Half a second after the anchor, the board should stand half a second past
      // anchor_sim.
      SimTime target = anchor_sim + static_cast<SimTime>(elapsed * static_cast<double>(kQuantaPerSecond));
      target = std::min(target, end);
      // Runs in chunks while the frame lasts; what does not fit waits for the next frame.
      while (board.now() < target && !board.stuck() && Clock::now() - frame_start < kFrame)
        board.run_until(std::min(target, board.now() + kChunk));
      // A lag of 60 ms is kept and made up in later frames; one of 130 ms is written off by
      // starting again from here. The inner min makes the lag zero if the board ran past the
      // target.
      if (target - std::min(target, board.now()) > kMostBehind) {
        anchor_wall = Clock::now();
        anchor_sim = board.now();
      }
      meter.add(Clock::now(), board.now());
      state.speed = meter.speed();
      try {
        // A failed output sets failure, which ends the loop after this frame is drawn.
        for (cli::Output& o : outputs) o.check();
      } catch (const cli::OutputError& e) {
        failure = e.what();
      }
    }
    state.over = board.now() >= end;
    const auto& reports = board.diagnostics().reports();
    if (reports.size() > reports_seen) {
      // If several reports came in one frame, only the newest is shown; the full list is printed
      // after the view closes.
      reports_seen = reports.size();
      state.status = format_seconds(reports.back().time) + " s: " + reports.back().message;
    }
    if (board.stuck()) state.status = "the program is stuck (" + state.status + "); q quits";
    else if (state.over)
      state.status = "the run is over at " + fixed(to_seconds(end), 3) + " s (--for): keys do nothing; q quits";
    // Taking the brightness also starts the next measuring span, so it must happen once a frame; a
    // second call would see no time passed.
    draw(state, board, session, session.take_brightness());
    // Measured from the frame's start, so the work done counts as part of the 33 ms; a frame that
    // overran does not sleep.
    std::this_thread::sleep_until(frame_start + kFrame);
  }
  // Leaves curses first, so that the lines below go to the ordinary screen and stay there.
  terminal.reset();
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  // The board may stand a little past the end asked for; the outputs and the summary stop at the
  // end itself.
  const SimTime stopped = std::min(board.now(), end);
  run.finish(stopped);
  for (cli::Output& o : outputs) {
    // Caught for each output, so one that fails does not keep the others from being flushed. The
    // first reason is the one reported.
    try {
      o.flush();
    } catch (const cli::OutputError& e) {
      if (failure.empty()) failure = e.what();
    }
  }

  // The reports the view showed one at a time, and the summary, as the line view gives them.
  for (const auto& r : board.diagnostics().reports())
    std::cerr << "vboard: " << format_seconds(r.time) << " s: " << r.message << '\n';
  if (!failure.empty()) std::cerr << "vboard: " << failure << '\n';
  if (g_view_signal)
    std::cerr << "vboard: interrupted by " << cli::signal_name(g_view_signal) << " at " << format_seconds(stopped)
              << " s\n";
  if (board.stuck())
    std::cerr << "vboard: the program is stuck (reported above); the run ended at " << format_seconds(stopped) << " s\n";
  std::cerr << "vboard: " << cli::summary_line(stopped, board.instructions(), wall) << std::endl;
  // The order decides when several apply: a failed output outranks a signal, and a signal outranks
  // a stuck program. SIGINT, number 2, gives 128 + 2 = 130.
  if (!failure.empty()) return cli::kExitOutputFailed;
  if (g_view_signal) return cli::kExitSignalBase + g_view_signal;
  if (board.stuck()) return cli::kExitStuck;
  return cli::kExitRanToTheEnd;
}

}  // namespace vboard
