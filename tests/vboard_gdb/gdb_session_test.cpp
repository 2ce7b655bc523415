// Whole debugging sessions: the vboard command with --gdb, driven by
// gdb-multiarch in batch mode as a developer would drive it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_table.h"
#include "command_output.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using vboard::test::read_file;

std::string image(const std::string& program) { return std::string(IMAGE_DIR) + "/" + program + ".elf"; }

class GdbSession : public vboard::test::TemporaryFolderTest {
 protected:
  GdbSession() : TemporaryFolderTest("vboard_gdb") {}

  // The board goes before its folder.
  void TearDown() override {
    if (board_ > 0) {
      ::kill(board_, SIGKILL);
      ::waitpid(board_, nullptr, 0);
    }
    TemporaryFolderTest::TearDown();
  }

  // Starts `vboard run IMAGE --gdb 0 ARGS...` and returns the port it serves.
  int start_board(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{VBOARD_COMMAND, "run", image(program), "--gdb", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path err = dir_ / "board.err";
    board_ = ::fork();
    if (board_ == 0) {
      std::freopen("/dev/null", "r", stdin);
      std::freopen(err.c_str(), "w", stderr);
      std::vector<char*> c_args;
      for (std::string& a : argv) c_args.push_back(a.data());
      c_args.push_back(nullptr);
      ::execv(c_args[0], c_args.data());
      std::_Exit(127);
    }
    const std::regex waiting("waiting for gdb on 127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 1000; ++i) {
      std::smatch m;
      const std::string text = read_file(err);
      if (std::regex_search(text, m, waiting)) return std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the board never listened: " << read_file(err);
    return 0;
  }

  // Waits for the board to end; its exit status.
  int board_status() {
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
      if (::waitpid(board_, &status, WNOHANG) == board_) {
        board_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string board_errors() const { return read_file(dir_ / "board.err"); }

  // Runs gdb-multiarch in batch mode on the program's ELF: connects to the
  // board and runs `commands`; its whole output.
  std::string run_gdb(const std::string& program, int port, const std::string& commands) {
    const fs::path script = dir_ / "session.gdb";
    std::ofstream(script) << "set pagination off\nset confirm off\ntarget remote :" << port << "\n" << commands;
    const std::string line = std::string("timeout 120 ") + GDB_COMMAND + " -batch -nx -x " + script.string() + " " +
                             image(program) + " 2>&1 </dev/null";
    std::string out;
    FILE* p = ::popen(line.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
  }

  // The trace of a run without the debugger.
  std::string plain_trace(const std::string& program, const std::string& run_for) {
    const fs::path trace = dir_ / "plain.trace";
    const std::string line = std::string(VBOARD_COMMAND) + " run " + image(program) + " --for " + run_for +
                             " --trace " + trace.string() + " 2>/dev/null";
    EXPECT_EQ(std::system(line.c_str()), 0);
    return read_file(trace);
  }

  pid_t board_ = 0;
};

// Every "virtual time T s" the monitor printed, in order.
std::vector<double> monitor_times(const std::string& out) {
  std::vector<double> times;
  const std::regex time("virtual time ([0-9.]+) s");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stod((*it)[1]));
  return times;
}

// Every "$N = VALUE" gdb printed, in order.
std::vector<std::string> printed(const std::string& out) {
  std::vector<std::string> values;
  const std::regex value("\\$[0-9]+ = ([^\\n]*)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), value); it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1]);
  return values;
}

TEST_F(GdbSession, TickBlinkBreakReadStepWatch) {
  const int port = start_board("tick_blink", {"--for", "9s"});
  const std::string out = run_gdb("tick_blink", port, R"(
break HAL_TIM_Base_Start_IT
continue
finish
monitor time
break HAL_TIM_PeriodElapsedCallback
continue
monitor time
print uwTick
print ((TIM_TypeDef *) TIM1_BASE)->CNT
print htim1.Instance->CNT
print/x ((TIM_TypeDef *) TIM1_BASE)->ARR
info registers
print/x $pc
stepi
print/x $pc
delete
watch uwTick
continue
continue
delete
kill
)");
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("Breakpoint 2, HAL_TIM_PeriodElapsedCallback"), std::string::npos);
  // The first update comes two seconds (20000 counts of 100 us) after the
  // counter starts, give or take the few instructions around both stops.
  const std::vector<double> times = monitor_times(out);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_NEAR(times[1] - times[0], 2.0, 20e-6);
  std::vector<std::string> values = printed(out);
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(values[0], "HAL_OK") << "finish: the value HAL_TIM_Base_Start_IT returned";
  values.erase(values.begin());
  EXPECT_EQ(values[0], "2000") << "uwTick: one tick a millisecond since start-up, 2.0012 s ago";
  EXPECT_EQ(values[1], "0") << "TIM1 CNT just after its update";
  EXPECT_EQ(values[2], "0");
  EXPECT_EQ(values[3], "0x4e1f") << "ARR 19999";
  EXPECT_NE(values[4], values[5]) << "stepi moved the PC";
  std::smatch pc;
  ASSERT_TRUE(std::regex_search(out, pc, std::regex("\\npc +(0x[0-9a-f]+) .*<HAL_TIM_PeriodElapsedCallback")));
  EXPECT_EQ(pc[1], values[4]) << "info registers and $pc agree";
  EXPECT_TRUE(std::regex_search(out, std::regex("\\nxpsr +0x[0-9a-f]*29 "))) << "in the TIM1 update handler (41)";
  EXPECT_TRUE(std::regex_search(out, std::regex("\\nmsp +0x2000")));
  EXPECT_NE(out.find("\ncontrol "), std::string::npos);
  // The watchpoint: each continue stops at the next tick.
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 2000\\nNew value = 2001")));
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 2001\\nNew value = 2002")));
  EXPECT_EQ(board_status(), 0) << board_errors();
}

// The same pins at the same times with the debugger as without it, however
// often the program halts at breakpoints and watchpoints and goes on.
TEST_F(GdbSession, ContinuedBreakpointsLeaveTheTraceUnchanged) {
  const std::string plain = plain_trace("tick_blink", "9s");
  const fs::path trace = dir_ / "debugged.trace";
  const int port = start_board("tick_blink", {"--for", "9s", "--trace", trace.string()});
  const std::string out = run_gdb("tick_blink", port, R"(
break HAL_TIM_PeriodElapsedCallback
break SysTick_Handler
continue 3
delete 2
continue
continue
watch uwTick
continue
continue
delete
break HAL_GPIO_TogglePin
continue
continue
delete
continue
)");
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("exited normally"), std::string::npos);
  const auto count = [&](const std::regex& r) {
    return std::distance(std::sregex_iterator(out.begin(), out.end(), r), std::sregex_iterator());
  };
  EXPECT_EQ(count(std::regex("Breakpoint 1, HAL_TIM_PeriodElapsedCallback")), 2);
  EXPECT_EQ(count(std::regex("Breakpoint 2, SysTick_Handler")), 1) << "continue 3 ignores it twice more";
  EXPECT_EQ(count(std::regex("Old value = ")), 2);
  EXPECT_EQ(count(std::regex("Breakpoint 4, HAL_GPIO_TogglePin")), 2);
  EXPECT_EQ(board_status(), 0) << board_errors();
  EXPECT_GT(plain.size(), 100u);
  EXPECT_EQ(read_file(trace), plain);
}

// The lines of one pin in a trace, as "seconds level".
std::vector<std::pair<double, std::string>> pin_lines(const std::string& trace, const std::string& pin) {
  std::vector<std::pair<double, std::string>> lines;
  std::istringstream in(trace);
  for (std::string time, name, level; in >> time >> name >> level;)
    if (name == pin) lines.emplace_back(std::stod(time), level);
  return lines;
}

// `watch` on registers the hardware changes: it stops when the value has
// changed, whoever changed it (the timer setting its flag, the program
// clearing it, ODR changed through BSRR), and halting there leaves the run
// as it was.
TEST_F(GdbSession, WatchOnARegisterStopsWhenItsValueChanges) {
  const std::string plain = plain_trace("tick_blink", "5s");
  const fs::path trace = dir_ / "debugged.trace";
  const int port = start_board("tick_blink", {"--for", "5s", "--trace", trace.string()});
  const std::string out = run_gdb("tick_blink", port, R"(
break HAL_TIM_Base_Start_IT
continue
finish
delete
watch ((TIM_TypeDef *) TIM1_BASE)->SR
continue
monitor time
continue
delete
watch ((GPIO_TypeDef *) GPIOB_BASE)->ODR
continue
monitor time
continue
monitor time
delete
continue
)");
  SCOPED_TRACE(out);
  // The update sets UIF, and CC1IF-CC4IF with it (every CCR is 0); the
  // handler clears UIF.
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 0\\nNew value = 31\\n"))) << "set by the update";
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 31\\nNew value = 30\\n"))) << "UIF cleared by the handler";
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 0\\nNew value = 256\\n"))) << "PB8 on";
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 256\\nNew value = 0\\n"))) << "PB8 off";
  EXPECT_NE(out.find("exited normally"), std::string::npos);
  EXPECT_EQ(board_status(), 0) << board_errors();
  const std::vector<double> times = monitor_times(out);
  auto pb8 = pin_lines(plain, "PB8");
  std::erase_if(pb8, [](const auto& line) { return line.first < 1.0; });  // the set-up
  ASSERT_EQ(times.size(), 3u);
  ASSERT_GE(pb8.size(), 2u);
  // The update at 2.0012 s, then PB8's two toggles: each stop within a few
  // instructions of the change.
  EXPECT_EQ(pb8[0].second, "1");
  EXPECT_NEAR(times[0], pb8[0].first, 20e-6);
  EXPECT_NEAR(times[1], pb8[0].first, 1e-6);
  EXPECT_NEAR(times[2], pb8[1].first, 1e-6);
  EXPECT_EQ(read_file(trace), plain);
}

// The RTC's counter, which only the RTC's clock moves: one stop a second.
TEST_F(GdbSession, WatchOnTheRtcCounterStopsEachSecond) {
  const int port = start_board("seconds_beacon", {"--for", "5s"});
  const std::string out = run_gdb("seconds_beacon", port, R"(
watch ((RTC_TypeDef *) RTC_BASE)->CNTL
continue
monitor time
continue
monitor time
continue
monitor time
kill
)");
  SCOPED_TRACE(out);
  const std::vector<double> times = monitor_times(out);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_NEAR(times[2] - times[1], 1.0, 1e-6);
  EXPECT_NEAR(times[1] - times[0], 1.0, 1e-6);
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 1\\nNew value = 2\\n")));
  EXPECT_TRUE(std::regex_search(out, std::regex("Old value = 2\\nNew value = 3\\n")));
}

// Every image carries the register block types and base addresses that a
// debugger casts with, whichever of the blocks the program itself uses.
TEST_F(GdbSession, EveryImageKnowsTheRegisterBlocks) {
  const std::pair<const char*, const char*> kTypes[] = {
      {"sizeof(GPIO_TypeDef)", "28"}, {"sizeof(TIM_TypeDef)", "80"}, {"sizeof(RTC_TypeDef)", "40"},
      {"sizeof(RCC_TypeDef)", "40"},  {"sizeof(EXTI_TypeDef)", "24"}, {"sizeof(AFIO_TypeDef)", "32"},
      {"sizeof(BKP_TypeDef)", "56"},  {"sizeof(PWR_TypeDef)", "8"},   {"sizeof(FLASH_TypeDef)", "36"},
      {"&((TIM_TypeDef *) TIM1_BASE)->CNT", "(volatile uint32_t *) 0x40012c24"},
      {"&((GPIO_TypeDef *) GPIOB_BASE)->ODR", "(volatile uint32_t *) 0x40010c0c"},
      {"&((RTC_TypeDef *) RTC_BASE)->CNTL", "(volatile uint32_t *) 0x4000281c"},
  };
  int images = 0;
  for (const auto& entry : fs::directory_iterator(IMAGE_DIR)) {
    if (entry.path().extension() != ".elf") continue;
    ++images;
    std::string line = std::string("timeout 60 ") + GDB_COMMAND + " -batch -nx";
    for (const auto& [expression, value] : kTypes) line += std::string(" -ex 'print ") + expression + "'";
    line += " " + entry.path().string() + " 2>&1 </dev/null";
    std::string out;
    FILE* p = ::popen(line.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    SCOPED_TRACE(entry.path().filename().string() + ":\n" + out);
    const std::vector<std::string> values = printed(out);
    ASSERT_EQ(values.size(), std::size(kTypes));
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], kTypes[i].second) << kTypes[i].first;
  }
  EXPECT_EQ(images, static_cast<int>(vboard::test::program_table().rows.size())) << "one image per program";
}

// Halted for a while of wall time, seconds_beacon's RTC seconds do not move.
TEST_F(GdbSession, SecondsBeaconHaltedAndResumed) {
  const std::string plain = plain_trace("seconds_beacon", "5s");
  const fs::path trace = dir_ / "debugged.trace";
  const int port = start_board("seconds_beacon", {"--for", "5s", "--trace", trace.string()});
  const std::string out = run_gdb("seconds_beacon", port, R"(
break HAL_RTCEx_RTCEventCallback
continue
monitor time
shell sleep 1.5
continue
monitor time
delete
continue
)");
  SCOPED_TRACE(out);
  const std::vector<double> times = monitor_times(out);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_NEAR(times[1] - times[0], 1.0, 1e-3) << "one RTC second between the two events";
  EXPECT_EQ(board_status(), 0) << board_errors();
  const auto pb8 = [](const std::string& t) {
    std::string lines;
    std::istringstream in(t);
    for (std::string line; std::getline(in, line);)
      if (line.find(" PB8 ") != std::string::npos) lines += line + "\n";
    return lines;
  };
  EXPECT_GE(std::count(plain.begin(), plain.end(), '\n'), 10);
  EXPECT_EQ(pb8(read_file(trace)), pb8(plain));
  EXPECT_EQ(read_file(trace), plain);
}

}  // namespace

namespace {

// Ctrl-C on the board's own terminal ends a session cleanly: waiting for gdb
// or serving it, the run ends with its summary.
TEST_F(GdbSession, ASignalEndsTheSession) {
  start_board("tick_blink", {});
  ::kill(board_, SIGINT);
  EXPECT_EQ(board_status(), 128 + SIGINT);
  EXPECT_NE(board_errors().find("interrupted by SIGINT at 0.000000000 s"), std::string::npos) << board_errors();
  EXPECT_NE(board_errors().find("vboard: simulated 0.000000000 s"), std::string::npos) << board_errors();
}

}  // namespace

namespace {

// A core that locks up under gdb halts with the lockup named; continued, it
// still answers a signal to the board: SIGTERM ends the run with its summary.
TEST_F(GdbSession, ALockedUpCoreIsNamedAndASignalStillEndsTheRun) {
  const int port = start_board("tick_blink", {});
  const std::string out = run_gdb("tick_blink", port, R"(
break HAL_TIM_Base_Start_IT
continue
delete
set $sp = 0x30000000
continue
shell (sleep 0.3; kill -TERM )" + std::to_string(board_) + R"() &
continue
)");
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("vboard: core locked up: "), std::string::npos);
  EXPECT_NE(out.find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(board_status(), 128 + SIGTERM) << board_errors();
  EXPECT_NE(board_errors().find("interrupted by SIGTERM"), std::string::npos) << board_errors();
  EXPECT_NE(board_errors().find("vboard: simulated "), std::string::npos) << board_errors();
}

}  // namespace
