// Runs the vboard command as a process: exit status, stdout and stderr.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using vboard::test::lines_of;
using vboard::test::read_file;

struct Result : vboard::test::CommandResult {
  long peak_kib = 0;  // the process's peak resident memory
};

class VboardCommand : public vboard::test::TemporaryFolderTest {
 protected:
  VboardCommand() : TemporaryFolderTest("vboard_cli") {}

  // The file `name` in the folder holding exactly `bytes`; its path.
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  Result run(const std::vector<std::string>& args) {
    std::vector<std::string> words = {VBOARD_COMMAND};
    words.insert(words.end(), args.begin(), args.end());
    Result r;
    static_cast<vboard::test::CommandResult&>(r) = vboard::test::run_command(words, dir_);
    return r;
  }

  // Starts the command with stdout and stderr to files; returns its pid.
  pid_t spawn(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{VBOARD_COMMAND};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, VBOARD_COMMAND, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  Result wait_for(pid_t pid) {
    int raw = 0;
    rusage usage{};
    Result r;
    if (wait4(pid, &raw, 0, &usage) != pid) return r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.peak_kib = usage.ru_maxrss;
    r.out = read_file(dir_ / "stdout");
    r.err = read_file(dir_ / "stderr");
    return r;
  }

  // Exit 2, nothing on stdout, one line on stderr holding `needle`.
  void expect_rejected(const std::vector<std::string>& args, const std::string& needle) {
    const Result r = run(args);
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
    EXPECT_EQ(r.out, "") << joined;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << joined << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with("vboard: ")) << r.err;
    EXPECT_NE(r.err.find(needle), std::string::npos) << joined << "\n" << r.err;
  }
};

// The first 52 bytes of a 32-bit little-endian ARM executable: one program
// header at offset 52, which the file does not contain.
std::vector<std::uint8_t> arm_elf_header() {
  std::vector<std::uint8_t> h(52, 0);
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), h.begin());
  h[16] = 2;     // ET_EXEC
  h[18] = 40;    // EM_ARM
  h[20] = 1;     // version
  h[24] = 0x01;  // entry 0x08000001 (Thumb)
  h[27] = 0x08;
  h[28] = 52;  // program headers at 52
  h[40] = 52;  // header size
  h[42] = 32;  // program header size
  h[44] = 1;   // one program header
  h[46] = 40;  // section header size
  return h;
}

TEST_F(VboardCommand, BadImagesGiveOneLineAndStatus2) {
  const auto header = arm_elf_header();
  const auto truncated = write("truncated.elf", std::vector<std::uint8_t>(header.begin(), header.begin() + 20));
  const auto no_segments = write("headers_only.elf", header);
  const auto empty = write("empty.elf", {});
  const auto text = write("text.elf", {'h', 'e', 'l', 'l', 'o', '\n'});
  const fs::path host_elf = dir_ / "true";
  fs::copy_file("/bin/true", host_elf);

  for (const fs::path& image : {truncated, no_segments, empty, text, host_elf, dir_ / "missing.elf"}) {
    expect_rejected({"run", image.string()}, image.string());
    expect_rejected({"serve", image.string(), "--port", "0"}, image.string());
  }
}

TEST_F(VboardCommand, BadImageCreatesNoOutputFiles) {
  const auto image = write("text.elf", {'x'});
  const Result r = run({"run", image.string(), "--vcd", (dir_ / "w.vcd").string(), "--trace",
                        (dir_ / "t.txt").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "w.vcd"));
  EXPECT_FALSE(fs::exists(dir_ / "t.txt"));
}

TEST_F(VboardCommand, BadCommandLinesGiveOneLineAndStatus2) {
  const auto image = write("text.elf", {'x'});  // never read: the command line fails first
  expect_rejected({"run", image.string(), "--frob"}, "unknown option \"--frob\"");
  expect_rejected({"run", image.string(), "--for", "2x"}, "bad duration \"2x\" for --for");
  expect_rejected({"run", image.string(), "--hold", "PB8@1s+1s"}, "unknown key \"PB8\"");
  expect_rejected({"run"}, "missing IMAGE");
  expect_rejected({}, "missing command");
}

TEST_F(VboardCommand, ServeOnAPortInUseGivesOneLineAndStatus4) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const Result r = run({"serve", std::string(IMAGE_DIR) + "/tick_blink.elf", "--port", port});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(r.err.starts_with("vboard: cannot listen on 127.0.0.1:" + port + ": ")) << r.err;
  ::close(fd);
}

TEST_F(VboardCommand, HelpGoesToStdout) {
  const Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("usage: vboard run IMAGE")) << r.out;
}

// A real program, when the cross build has made it: the trace starts with every
// board pin at time 0, the VCD ends at the run's end, and the summary is one line.
TEST_F(VboardCommand, RunsAFirmwareImage) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const Result r = run({"run", image.string(), "--for", "2.5s", "--trace", "-", "--vcd",
                        (dir_ / "w.vcd").string()});
  ASSERT_EQ(r.status, 0) << r.err;

  const auto err = lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_TRUE(err.back().starts_with("vboard: simulated 2.500000000 s, ")) << r.err;
  EXPECT_NE(err.back().find(" instructions, wall "), std::string::npos) << r.err;

  const auto trace = lines_of(r.out);
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(trace.front().starts_with("0.000000000 P")) << trace.front();
  for (const auto& line : trace) {
    // "<s>.<9 digits> P<port><pin> <0|1|z>"
    const auto dot = line.find('.');
    ASSERT_NE(dot, std::string::npos) << line;
    EXPECT_EQ(line[dot + 10], ' ') << line;
    EXPECT_TRUE(line.ends_with(" 0") || line.ends_with(" 1") || line.ends_with(" z")) << line;
  }

  // The VCD in nanoseconds: a stamp for every instant of the trace after 0,
  // the same time as the trace prints it, and the run's end last.
  std::vector<std::string> stamps, instants;
  for (const auto& line : lines_of(read_file(dir_ / "w.vcd")))
    if (line.starts_with("#")) stamps.push_back(line.substr(1));
  for (const auto& line : trace) {
    std::string ns = line.substr(0, line.find(' '));
    ns.erase(ns.find('.'), 1);
    ns.erase(0, std::min(ns.find_first_not_of('0'), ns.size() - 1));
    if (instants.empty() || instants.back() != ns) instants.push_back(ns);
  }
  instants.push_back("2500000000");
  EXPECT_EQ(stamps, instants);
  // Nothing in it differs from one run to the next.
  ASSERT_EQ(run({"run", image.string(), "--for", "2.5s", "--vcd", (dir_ / "again.vcd").string()}).status, 0);
  EXPECT_EQ(read_file(dir_ / "again.vcd"), read_file(dir_ / "w.vcd"));
  ASSERT_EQ(run({"run", image.string(), "--for", "2.5s", "--vcd", (dir_ / "us.vcd").string(), "--vcd-timescale",
                 "10us"}).status,
            0);
  const std::string us = read_file(dir_ / "us.vcd");
  EXPECT_NE(us.find("$timescale 10us $end"), std::string::npos);
  EXPECT_TRUE(us.ends_with("\n#250000\n")) << us.substr(us.size() - 40);
}

// --hold reaches the board: the key line goes low and back at the given instants.
TEST_F(VboardCommand, HoldPressesTheKey) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const Result r = run({"run", image.string(), "--for", "1s", "--trace", "-", "--hold", "PA2@0.25s+100ms"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> pa2;
  for (const auto& line : lines_of(r.out))
    if (line.ends_with(" PA2 0") || line.ends_with(" PA2 1")) pa2.push_back(line);
  EXPECT_EQ(pa2, (std::vector<std::string>{"0.000000000 PA2 1", "0.250000000 PA2 0", "0.350000000 PA2 1"}));
}

// --reset and --no-lse reach the board: seconds_beacon's LEDs let go at each
// pull of the reset line and the program starts again; without the watch
// crystal PB8 never blinks.
TEST_F(VboardCommand, ResetRestartsTheProgramAndNoLseStopsTheSecondEvents) {
  const fs::path image = fs::path(IMAGE_DIR) / "seconds_beacon.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const auto pb8 = [](const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& line : lines_of(out))
      if (line.find(" PB8 ") != std::string::npos) lines.push_back(line);
    return lines;
  };
  const Result r = run({"run", image.string(), "--for", "4s", "--trace", "-", "--reset", "2.5s", "--reset=3.25s"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto with_resets = pb8(r.out);
  // Within a microsecond of the pull: the core resets at its next instruction boundary.
  const auto floats_at = [&](double t) {
    return std::any_of(with_resets.begin(), with_resets.end(), [t](const std::string& line) {
      const double at = std::stod(line);
      return line.ends_with(" PB8 z") && at >= t && at < t + 1e-6;
    });
  };
  EXPECT_TRUE(floats_at(2.5)) << r.out;
  EXPECT_TRUE(floats_at(3.25)) << r.out;

  const Result none = run({"run", image.string(), "--for", "4s", "--trace", "-", "--no-lse"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(pb8(none.out), (std::vector<std::string>{"0.000000000 PB8 z"})) << "still in the 45 s LSE wait";
}

// --lcd writes the display's text; --no-display takes the display off port C,
// so the status reads find only the chip's pull-ups and the screen stays blank.
TEST_F(VboardCommand, LcdShowsTheDisplayAndNoDisplayRemovesIt) {
  const fs::path image = fs::path(TEST_IMAGE_DIR) / "lcd_probe.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const Result r = run({"run", image.string(), "--for", "200ms", "--lcd", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "0.000000000 |                |                |");
  bool full = false;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 11u + 1u + 35u) << line;  // "<s>.<9 digits> |<16>|<16>|"
    full = full || line.ends_with(" |0123456789ABCDEF|row1            |");
  }
  EXPECT_TRUE(full) << r.out;
  EXPECT_TRUE(lines.back().ends_with(" |                |                |")) << "the probe clears at its end";

  const Result none = run({"run", image.string(), "--for", "200ms", "--no-display", "--trace", "-"});
  ASSERT_EQ(none.status, 0) << none.err;
  std::vector<std::string> pc;
  for (const auto& line : lines_of(none.out))
    if (line.find(" PC") != std::string::npos && line.starts_with("0.000000000")) pc.push_back(line.substr(12));
  EXPECT_EQ(pc, (std::vector<std::string>{"PC0 z", "PC1 z", "PC2 z", "PC3 z", "PC10 z", "PC11 z", "PC12 z", "PC13 z"}));
}

// The board keeps nothing that grows with simulated time: ten times the run
// of a loop storing to a GPIO register as fast as the core can takes no more
// memory. (Every store used to be logged, some 7 million of them in 200 ms.)
TEST_F(VboardCommand, MemoryStaysFlatOverALongRunOfAPinTogglingLoop) {
  const fs::path image = fs::path(TEST_IMAGE_DIR) / "pin_toggle_probe.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const Result short_run = wait_for(spawn({"run", image.string(), "--for", "20ms"}));
  const Result long_run = wait_for(spawn({"run", image.string(), "--for", "200ms"}));
  ASSERT_EQ(short_run.status, 0) << short_run.err;
  ASSERT_EQ(long_run.status, 0) << long_run.err;
  EXPECT_LT(long_run.peak_kib - short_run.peak_kib, 8 * 1024)
      << "peak " << short_run.peak_kib << " KiB after 20 ms, " << long_run.peak_kib << " KiB after 200 ms";
}

// Each exit status, as README lists them.
TEST_F(VboardCommand, ExitStatusSaysHowTheRunEnded) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  // The reset vector without its Thumb bit: HardFault at the first
  // instruction, and the handler's endless loop.
  std::vector<std::uint8_t> bytes;
  {
    const std::string text = read_file(image);
    bytes.assign(text.begin(), text.end());
  }
  auto word = [&](std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
  };
  const std::size_t vectors = word(word(28) + 4);  // the first segment's file offset
  bytes[vectors + 4] &= 0xFE;
  const fs::path stuck = write("stuck.elf", bytes);
  const std::string trace = (dir_ / "t.txt").string();
  const std::string link = (dir_ / "link").string();
  fs::create_symlink(dir_ / "t.txt", link);  // t.txt is never created

  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"run", image.string(), "--for", "1s"}, 0, "simulated 1.000000000 s"},
      {{"run", image.string(), "--for", "1s", "--trace", "/dev/full"}, 1,
       "cannot write \"/dev/full\" for --trace: No space left on device"},
      {{"run", image.string(), "--for", "1s", "--vcd", "/dev/full"}, 1,
       "cannot write \"/dev/full\" for --vcd: No space left on device"},
      {{"run", image.string(), "--trace", (dir_ / "no" / "t.txt").string()}, 1, "for --trace: No such file"},
      {{"run", stuck.string(), "--for", "5s"}, 3, "program stuck in HardFault handler"},
      {{"run", dir_.string()}, 2, "is a directory"},
      {{"run", "/dev/zero"}, 2, "/dev/zero: not a regular file"},
      {{"run", image.string(), "--trace", trace, "--vcd", trace}, 2, "--trace and --vcd name the same file"},
      {{"run", image.string(), "--vcd", image.string()}, 2, "--vcd names the image file"},
      {{"run", image.string(), "--scenario", trace, "--lcd", trace}, 2, "--lcd names the scenario file"},
      {{"run", image.string(), "--lcd", dir_.string()}, 2, "for --lcd is a directory"},
      // Two names for one file that does not exist yet, or for standard output.
      {{"run", image.string(), "--trace", trace, "--vcd", (dir_ / "." / "t.txt").string()}, 2,
       "--trace and --vcd name the same file"},
      {{"run", image.string(), "--trace", link, "--lcd", trace}, 2, "--trace and --lcd name the same file"},
      {{"run", image.string(), "--trace", "/dev/stdout", "--leds"}, 2,
       "--leds and --trace /dev/stdout both write to standard output"},
      {{"run", image.string(), "--vcd", "/proc/self/fd/1", "--lcd", "-"}, 2, "both write to standard output"},
      {{"run", image.string(), "--trace", (dir_ / "stdout").string(), "--leds"}, 2,
       "--trace names the file standard output goes to, where --leds writes"},
      // A device may take several outputs.
      {{"run", image.string(), "--for", "1s", "--trace", "/dev/null", "--lcd", "/dev/null"}, 0, "simulated 1.0"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    EXPECT_EQ(r.status, c.status) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\n" << r.err;
  }
  EXPECT_EQ(read_file(image).size(), bytes.size()) << "the image is untouched";
  EXPECT_FALSE(fs::exists(trace)) << "no refused run created it";
}

// A run refused for one output leaves the others as they were.
TEST_F(VboardCommand, ARefusedOutputLeavesTheOthersUntouched) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const fs::path trace = TemporaryFolderTest::write("t.txt", "kept\n");
  const Result r = run({"run", image.string(), "--trace", trace.string(), "--vcd", (dir_ / "no" / "w.vcd").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write \"" + (dir_ / "no" / "w.vcd").string() + "\" for --vcd: No such file"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(trace), "kept\n");
}

// However short the run, the ratio to real time is a plain decimal number.
TEST_F(VboardCommand, TheRatioToRealTimeHasNoExponent) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const Result r = run({"run", image.string(), "--for", "1ns"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(", [0-9]+(\\.[0-9]+)?x real time\n$"))) << r.err;
}

// A pipe closed by its reader and a file-size limit fail the write like any
// other, for the trace and the VCD alike (both write to the stream's buffer
// directly): status 1 and one line with the reason, then the summary.
TEST_F(VboardCommand, AClosedPipeOrAFileSizeLimitIsAFailedWrite) {
  const fs::path image = fs::path(TEST_IMAGE_DIR) / "pin_toggle_probe.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const fs::path err = dir_ / "err", status = dir_ / "status";
  for (const std::string option : {"--trace", "--vcd"}) {
    const std::string command = vboard::test::shell_quoted(VBOARD_COMMAND) + " run " +
                                vboard::test::shell_quoted(image.string()) + " --for 10s " + option + " ";
    const struct {
      std::string line;
      std::string message;
    } cases[] = {
        {"(" + command + "- 2>" + err.string() + "; echo $? >" + status.string() + ") | head -c 10 >/dev/null",
         "vboard: cannot write standard output for " + option + ": Broken pipe"},
        {"ulimit -f 4; " + command + (dir_ / "t.txt").string() + " 2>" + err.string() + "; echo $? >" + status.string(),
         "vboard: cannot write \"" + (dir_ / "t.txt").string() + "\" for " + option + ": File too large"},
    };
    for (const auto& c : cases) {
      ASSERT_EQ(std::system(("/bin/sh -c " + vboard::test::shell_quoted(c.line)).c_str()), 0) << c.line;
      EXPECT_EQ(read_file(status), "1\n") << c.line << "\n" << read_file(err);
      const auto lines = vboard::test::lines_of(read_file(err));
      ASSERT_EQ(lines.size(), 2u) << read_file(err);
      EXPECT_EQ(lines[0], c.message);
      EXPECT_TRUE(lines[1].starts_with("vboard: simulated ")) << lines[1];
    }
  }
}

// SIGTERM ends a run whose output nobody reads: the write blocked in the
// pipe is given up, and the run ends with its status and summary.
TEST_F(VboardCommand, SigtermEndsARunBlockedOnItsOutput) {
  const fs::path image = fs::path(TEST_IMAGE_DIR) / "pin_toggle_probe.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string command = VBOARD_COMMAND, run_word = "run", image_word = image.string(), for_word = "--for",
              length = "1000s", trace = "--trace", out = "-";
  char* argv[] = {command.data(), run_word.data(), image_word.data(), for_word.data(), length.data(), trace.data(),
                  out.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, VBOARD_COMMAND, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The pipe fills at the first flush of the trace; the run then waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int raw = 0;
  int waited = 0;
  for (int i = 0; i < 1000 && (waited = ::waitpid(pid, &raw, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waited == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    ADD_FAILURE() << "still running 10 s after SIGTERM";
  }
  ::close(pipe_fds[0]);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGTERM) << raw;
  const std::string err = read_file(dir_ / "stderr");
  EXPECT_NE(err.find("vboard: interrupted by SIGTERM at "), std::string::npos) << err;
  EXPECT_NE(err.find("vboard: simulated "), std::string::npos) << err;
}

// A GDB port that cannot be listened on has its own status, and the outputs
// named with it are left as they were.
TEST_F(VboardCommand, AGdbPortInUseTouchesNoOutput) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(busy, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const fs::path trace = TemporaryFolderTest::write("t.txt", "kept\n");
  const fs::path vcd = dir_ / "new.vcd";
  const Result r = run({"run", image.string(), "--gdb", port, "--trace", trace.string(), "--vcd", vcd.string()});
  ::close(busy);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err, "vboard: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
  EXPECT_EQ(read_file(trace), "kept\n");
  EXPECT_FALSE(fs::exists(vcd));
}

// SIGINT and SIGTERM end the run between two instants: the summary is
// printed, the trace holds whole lines and the VCD ends with a time stamp at
// or after its last change.
TEST_F(VboardCommand, SignalsEndTheRunWithCompleteOutputs) {
  const fs::path image = fs::path(TEST_IMAGE_DIR) / "pin_toggle_probe.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  for (const int signal : {SIGINT, SIGTERM}) {
    const fs::path vcd = dir_ / "w.vcd";
    const fs::path trace = dir_ / "t.txt";
    // The previous round's files go first: their "PB8 0" would pass the wait
    // below before this run has even started.
    fs::remove(vcd);
    fs::remove(trace);
    const pid_t pid = spawn({"run", image.string(), "--for", "1000s", "--vcd", vcd.string(), "--trace", trace.string()});
    // Once the trace shows the loop running, the run is under way.
    for (int i = 0; i < 200 && read_file(trace).find("PB8 0") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(pid, signal), 0);
    const Result r = wait_for(pid);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_NE(r.err.find(signal == SIGINT ? "interrupted by SIGINT at " : "interrupted by SIGTERM at "), std::string::npos) << r.err;
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(err.back().starts_with("vboard: simulated ")) << r.err;

    const std::string text = read_file(trace);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the trace ends with a whole line";
    const auto vcd_lines = lines_of(read_file(vcd));
    ASSERT_GT(vcd_lines.size(), 10u);
    std::uint64_t last_change = 0, last_stamp = 0;
    for (const auto& line : vcd_lines) {
      if (line.starts_with("#")) last_stamp = std::stoull(line.substr(1));
      else if (line.size() >= 2 && (line[0] == '0' || line[0] == '1' || line[0] == 'z')) last_change = last_stamp;
    }
    EXPECT_TRUE(vcd_lines.back().starts_with("#")) << vcd_lines.back();
    EXPECT_GT(last_change, 0u);
    EXPECT_GE(last_stamp, last_change);
  }
}

// Without a crystal a program that waits for its oscillator is told why it
// waits; with it, nothing is said.
TEST_F(VboardCommand, AMissingCrystalSaysWhyItsOscillatorNeverComesUp) {
  const struct {
    const char* program;
    const char* option;
    const char* warning;
  } cases[] = {
      {"tick_blink", "--no-hse", "warning: HSE switched on, but the board has no 8 MHz crystal (--no-hse): HSERDY stays 0"},
      {"seconds_beacon", "--no-lse",
       "warning: LSE switched on, but the board has no 32.768 kHz watch crystal (--no-lse): LSERDY stays 0"},
  };
  for (const auto& c : cases) {
    const fs::path image = fs::path(IMAGE_DIR) / (std::string(c.program) + ".elf");
    const Result r = run({"run", image.string(), "--for", "2s", c.option});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.option << "\n" << r.err;
    EXPECT_EQ(run({"run", image.string(), "--for", "2s"}).err.find("warning"), std::string::npos) << c.program;
  }
}

// A run ends at the instant asked for, however short.
TEST_F(VboardCommand, ARunEndsAtItsForEvenWithinAnInstruction) {
  const fs::path image = fs::path(IMAGE_DIR) / "tick_blink.elf";
  if (!fs::exists(image)) GTEST_SKIP() << image << " not built";
  const Result r = run({"run", image.string(), "--for", "1ns", "--vcd", (dir_ / "w.vcd").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vboard: simulated 0.000000001 s, "), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(read_file(dir_ / "w.vcd")).back(), "#1");
}

}  // namespace
