// The interactive view in a terminal: the command runs in a tmux session of
// a fixed size; the test sends keys and reads the pane.
#include <gtest/gtest.h>
#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"

namespace {

using namespace std::chrono_literals;
using vboard::test::lines_of;
using vboard::test::shell_quoted;

// Reads the command's standard output until it closes. A failed popen gives an empty string and
// the exit status is dropped, so callers that need the status have the shell print it as EXIT=.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // fread returns 0 at end of file, which ends the loop. Appending by count matters because the
    // buffer has no terminating zero.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The command in a detached tmux session on a server of its own.
class Pane {
 public:
  // The server name joins the process id and a running counter, so test processes running side by
  // side, and several panes within one process, each talk to their own tmux server. `more` goes
  // into the shell command unquoted: it can carry redirections, but paths in it must already be
  // quoted by the caller.
  Pane(const std::string& program, int columns, int lines, const std::string& more = "")
      : server_("vboard_view_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)) {
    // The echo leaves the exit status readable in the pane, and the sleep keeps the shell, and
    // with it the session, alive after vboard ends. Without it the final screen would be gone
    // before a capture could read it.
    const std::string command = shell_quoted(VBOARD_COMMAND) + " run " + shell_quoted(std::string(IMAGE_DIR) + "/" + program + ".elf") +
                                " --interactive " + more + "; echo EXIT=$?; sleep 60";
    // The whole command is quoted a second time here: one layer is taken off by the shell of
    // std::system, the inner one by the shell in the pane.
    tmux("new-session -d -s view -x " + std::to_string(columns) + " -y " + std::to_string(lines) + " " + shell_quoted(command));
  }
  // Also runs when a failed ASSERT leaves the test early, so the sleeping shell does not outlive
  // its test.
  ~Pane() { tmux("kill-server"); }
  // The vboard process: the child of the pane's shell.
  pid_t board_pid() const {
    // tmux knows only the shell's pid, so the child is looked up in the kernel's list of that
    // process's children. The result is 0 when there is none. Call it while the view runs: once
    // vboard has ended, the shell's child is the sleep.
    const std::string shell = output_of("tmux -L " + server_ + " list-panes -t view -F '#{pane_pid}' 2>/dev/null");
    const int pid = std::atoi(shell.c_str());
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
  }

  // Plain text of the visible screen, one line per row. Rows can come back shorter than the pane
  // is wide, which is why leds() checks lengths before it cuts.
  std::string capture() const { return output_of("tmux -L " + server_ + " capture-pane -p -t view 2>/dev/null"); }
  // The string is passed on unquoted, so "1 r p" sends three separate keys.
  void keys(const std::string& keys) const { tmux("send-keys -t view " + keys); }

  // The pane once `ready` holds for it, within `limit`; nothing otherwise.
  std::optional<std::string> await(const std::function<bool(const std::string&)>& ready,
                                   std::chrono::milliseconds limit = 10s) const {
    // Polls until the deadline and returns the very capture that satisfied `ready`, so a test's
    // further checks look at that same frame and not at a later one.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string pane = capture();
      if (ready(pane)) return pane;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::optional<std::string> await_text(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return await([&](const std::string& p) { return p.find(text) != std::string::npos; }, limit);
  }

 private:
  // Output and status are ignored. A tmux command that failed shows up later, as an await that
  // runs out of time.
  void tmux(const std::string& args) const {
    [[maybe_unused]] const int rc = std::system(("tmux -L " + server_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  static inline int counter_ = 0;
  std::string server_;
};

// The view's columns: LED i's lamp at 9 + 7 i, its share lit below it.
struct LedCells {
  // Lamps keep their brackets, five characters each. Percents are trimmed, and empty where the row
  // ends before the column.
  std::vector<std::string> lamps, percents;
};
// Finds the " LEDs" row and reads the lamps one row below and the percents two rows below. LED 3,
// for example, starts at 9 + 21 = 30, so its lamp is columns 30 to 34. Gives nothing if the
// heading is absent or the lamp row is cut short, so a half-drawn frame just makes await poll
// again.
std::optional<LedCells> leds(const std::string& pane) {
  const auto lines = lines_of(pane);
  // Written as row + 2 < size because size() - 2 would wrap around for a capture of fewer than two
  // lines.
  for (std::size_t row = 0; row + 2 < lines.size(); ++row) {
    if (!lines[row].starts_with(" LEDs")) continue;
    LedCells cells;
    for (int i = 0; i < 8; ++i) {
      const std::size_t x = 9 + 7 * static_cast<std::size_t>(i);
      if (lines[row + 1].size() < x + 5) return std::nullopt;
      cells.lamps.push_back(lines[row + 1].substr(x, 5));
      std::string p = lines[row + 2].size() > x ? lines[row + 2].substr(x, 6) : "";
      p.erase(0, p.find_first_not_of(' '));
      // For an all-blank cell the string is already empty here: npos + 1 wraps to 0, and erasing
      // from 0 is valid.
      p.erase(p.find_last_not_of(' ') + 1);
      cells.percents.push_back(p);
    }
    return cells;
  }
  return std::nullopt;
}

// 13 is the length of "virtual time "; atof stops at the first character after the number. The -1
// for a missing text keeps waits such as "> 0.3" unsatisfied.
double virtual_time(const std::string& pane) {
  const auto at = pane.find("virtual time ");
  return at == std::string::npos ? -1.0 : std::atof(pane.c_str() + at + 13);
}

TEST(InteractiveView, CalendarClockShowsItsLedsAndTheClockInTheFrame) {
  Pane pane("calendar_clock", 80, 24);
  const auto shown = pane.await([](const std::string& p) {
    return p.find("|RTC:    12:00:02|") != std::string::npos && p.find("|      2019-01-01|") != std::string::npos;
  });
  ASSERT_TRUE(shown) << pane.capture();
  EXPECT_NE(shown->find("+----------------+"), std::string::npos);
  EXPECT_NE(shown->find("PB8    PB9   PB10   PB11   PB12   PB13   PB14   PB15"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("1:PA0 [ ]   2:PA1 [ ]   3:PA2 [ ]   4:PA3 [ ]"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("150 ms a stroke"), std::string::npos) << "the view says what a keystroke does";
  // Between 12:00:02 and 12:00:03 PB8 is dark (it toggles at each second) and
  // PB9-PB14 stay dark; PB15, the HAL_Delay heartbeat, toggles too.
  const auto cells = leds(*shown);
  ASSERT_TRUE(cells);
  for (int i = 1; i < 7; ++i) EXPECT_EQ(cells->lamps[i], "[   ]") << "PB" << 8 + i;
  // Lamp and clock must match in one capture, so the lit lamp is tied to that second.
  const auto lit = pane.await([](const std::string& p) {
    const auto c = leds(p);
    return c && c->lamps[0] == "[###]" && p.find("12:00:03") != std::string::npos;
  });
  EXPECT_TRUE(lit) << "PB8 lit at 12:00:03\n" << pane.capture();
}

// SIGTERM ends the view as it ends the line view: the status, the line that
// says so, and the summary.
TEST(InteractiveView, SigtermEndsTheViewWithTheLineViewsSummary) {
  const std::string err = "/tmp/vboard_view_term_" + std::to_string(::getpid()) + ".err";
  Pane pane("tick_blink", 80, 24, "2>" + err);
  // Once the view has drawn, vboard is running as the shell's child, which board_pid relies on.
  ASSERT_TRUE(pane.await_text("Keys")) << pane.capture();
  const pid_t board = pane.board_pid();
  ASSERT_GT(board, 0);
  ASSERT_EQ(::kill(board, SIGTERM), 0);
  // 143 is 128 + 15, the shell's status for SIGTERM. It is printed after vboard has ended, so the
  // error file is complete when read below.
  EXPECT_TRUE(pane.await_text("EXIT=143")) << pane.capture();
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(err.c_str());
  EXPECT_TRUE(std::regex_search(text.str(), std::regex("vboard: interrupted by SIGTERM at [0-9.]+ s\\nvboard: simulated ")))
      << text.str();
}

TEST(InteractiveView, KeyPA0BrightensDimmerAdjustAndAResetDarkensItAgain) {
  Pane pane("dimmer_adjust", 80, 24);
  const auto dark = pane.await([](const std::string& p) {
    const auto c = leds(p);
    return c && c->percents[0] == "0%" && c->percents[1] == "50%" && virtual_time(p) > 0.5;
  });
  ASSERT_TRUE(dark) << pane.capture();
  // dimmer_adjust writes nothing to the display: the frame holds two blank rows.
  const std::string blank_frame = "+----------------+\n          |                |\n          |                |\n          +----------------+";
  EXPECT_NE(dark->find(blank_frame), std::string::npos) << *dark;
  // Dereferenced without a check because the wait above accepted this same capture only after
  // leds() had succeeded on it.
  EXPECT_EQ(leds(*dark)->lamps[2], "[###]") << "PB10 lit by the set-up";
  // Strokes faster than 150 ms apart hold PA0 down throughout.
  for (int i = 0; i < 10; ++i) {
    pane.keys("1");
    std::this_thread::sleep_for(60ms);
  }
  // Brighter, and PA0 let go again: a reset with the key down would see it
  // pressed at once and brighten the fresh start by a step.
  const auto brighter = pane.await([](const std::string& p) {
    const auto c = leds(p);
    return c && c->lamps[0] == "[ + ]" && std::atof(c->percents[0].c_str()) >= 1.0 &&
           p.find("1:PA0 [ ]") != std::string::npos;
  });
  ASSERT_TRUE(brighter) << pane.capture();
  const double time_before_reset = virtual_time(*brighter);

  pane.keys("r");
  // The last accepted frame showed at least 1%, so 0% cannot be matched by that old frame.
  const auto after_reset = pane.await([](const std::string& p) {
    const auto c = leds(p);
    return c && c->percents[0] == "0%";
  });
  ASSERT_TRUE(after_reset) << pane.capture();
  EXPECT_GE(virtual_time(*after_reset), time_before_reset) << "a reset restarts the program, not time";
}

TEST(InteractiveView, PauseHoldsVirtualTimeAndQQuits) {
  Pane pane("tick_blink", 80, 24);
  ASSERT_TRUE(pane.await([](const std::string& p) { return virtual_time(p) > 0.3; })) << pane.capture();
  pane.keys("p");
  const auto paused = pane.await_text("PAUSED");
  ASSERT_TRUE(paused) << pane.capture();
  // Lets the screen settle before the reference time is read. The two readings may be compared
  // exactly, as both parse the same printed digits.
  std::this_thread::sleep_for(300ms);
  const double held = virtual_time(pane.capture());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(virtual_time(pane.capture()), held);
  pane.keys("p");
  ASSERT_TRUE(pane.await([&](const std::string& p) { return virtual_time(p) > held + 0.2; })) << pane.capture();
  pane.keys("q");
  const auto quit = pane.await_text("EXIT=");
  ASSERT_TRUE(quit) << pane.capture();
  EXPECT_NE(quit->find("EXIT=0"), std::string::npos) << *quit;
  EXPECT_NE(quit->find("vboard: simulated "), std::string::npos) << *quit;
  EXPECT_EQ(quit->find("LEDs"), std::string::npos) << "the view gives the terminal back\n" << *quit;
}

// Once --for has run out the view says so, time stands and keys do nothing
// but q; the run recorded its trace, VCD and display text to files up to its
// end, and the summary gives the speed ratio.
TEST(InteractiveView, TheEndOfForIsShownAndTheRunIsRecorded) {
  const std::string dir = ::testing::TempDir() + "vboard_view_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  Pane pane("calendar_clock", 120, 24,
            "--for 2.5s --trace " + shell_quoted(dir + "/t.txt") + " --vcd " + shell_quoted(dir + "/w.vcd") +
                " --lcd " + shell_quoted(dir + "/lcd.txt"));
  const auto over = pane.await_text("ENDED");
  ASSERT_TRUE(over) << pane.capture();
  EXPECT_EQ(over->find("running"), std::string::npos) << *over;
  EXPECT_NE(over->find("the run is over at 2.500 s (--for): keys do nothing; q quits"),
            std::string::npos)
      << *over;
  // 2.5 has an exact binary form, so plain equality holds.
  EXPECT_EQ(virtual_time(*over), 2.5);
  pane.keys("1 r p");
  // The keys should change nothing, so there is no text to wait for, only a fixed time for a wrong
  // reaction to appear.
  std::this_thread::sleep_for(300ms);
  const std::string after_keys = pane.capture();
  EXPECT_NE(after_keys.find("1:PA0 [ ]"), std::string::npos) << "no press after the end\n" << after_keys;
  EXPECT_EQ(after_keys.find("PAUSED"), std::string::npos) << after_keys;
  pane.keys("q");
  const auto quit = pane.await_text("EXIT=");
  ASSERT_TRUE(quit) << pane.capture();
  EXPECT_NE(quit->find("EXIT=0"), std::string::npos) << *quit;
  EXPECT_TRUE(std::regex_search(*quit, std::regex("vboard: simulated 2\\.500000000 s, [0-9]+ instructions, wall "
                                                  "[0-9.]+ s, [0-9.]+x real time")))
      << *quit;
  // Read only after EXIT= appeared, when the process has ended and its files are closed.
  const auto trace = lines_of(vboard::test::read_file(dir + "/t.txt"));
  ASSERT_GT(trace.size(), 20u);
  // Twelve characters: a time with nine decimals and the space after it. atof below reads the same
  // leading field of the last line.
  EXPECT_EQ(trace.front().substr(0, 12), "0.000000000 ");
  EXPECT_LE(std::atof(trace.back().c_str()), 2.5);
  EXPECT_NE(vboard::test::read_file(dir + "/lcd.txt").find("|RTC:    12:00:01|      2019-01-01|"), std::string::npos);
  // The closing time stamp is 2.5 s counted in nanoseconds.
  EXPECT_TRUE(vboard::test::read_file(dir + "/w.vcd").ends_with("\n#2500000000\n"));
  std::filesystem::remove_all(dir);
}

TEST(InteractiveView, ATooSmallTerminalIsOneLineAndStatusTwo) {
  // 70 columns would be enough for the 66 needed; the 12 lines, short of 18, cause the refusal.
  Pane pane("tick_blink", 70, 12);
  const auto done = pane.await_text("EXIT=");
  ASSERT_TRUE(done) << pane.capture();
  EXPECT_NE(done->find("vboard: the terminal is 70x12, the interactive view needs 66x18"), std::string::npos) << *done;
  EXPECT_NE(done->find("EXIT=2"), std::string::npos) << *done;
}

TEST(InteractiveView, WithoutATerminalIsOneLineAndStatusTwo) {
  // Input is /dev/null and output is popen's pipe, so neither is a terminal. Standard error is
  // merged in, and comparing the whole output also rules out any extra line.
  const std::string out = output_of(shell_quoted(VBOARD_COMMAND) + " run " + shell_quoted(std::string(IMAGE_DIR) + "/tick_blink.elf") +
                                    " --interactive </dev/null 2>&1; echo EXIT=$?");
  EXPECT_EQ(out, "vboard: --interactive needs a terminal on standard input and output\nEXIT=2\n");
}

}  // namespace
