// Scenarios through the command: every program's shipped scenario holds, a
// wrong expectation exits 1 naming it, a malformed file exits 2 with its
// position.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "program_table.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using vboard::test::lines_of;

using Result = vboard::test::CommandResult;

// Each test writes or picks a scenario, runs the real command on it through `run`, then judges
// only what a user would see: the exit status, the error text and the trace file. Exit 0 means all
// held, 1 a failed expectation, 2 input that was refused.
class ScenarioCommand : public vboard::test::TemporaryFolderTest {
 protected:
  ScenarioCommand() : TemporaryFolderTest("vboard_scenario") {}

  // `program` is the bare name, without folder or `.elf`; `more` goes after the scenario, so a
  // test can add options such as `--trace`.
  Result run(const std::string& program, const fs::path& scenario, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words = {VBOARD_COMMAND, "run", std::string(IMAGE_DIR) + "/" + program + ".elf",
                                      "--scenario", scenario.string()};
    words.insert(words.end(), more.begin(), more.end());
    return vboard::test::run_command(words, dir_);
  }
};

class ShippedScenario : public ScenarioCommand, public ::testing::WithParamInterface<vboard::test::ProgramRow> {};

// The scenario is found by name alone, so a row added to the program table without a matching
// `.yaml` fails here instead of being skipped.
TEST_P(ShippedScenario, Holds) {
  const std::string program = GetParam().name;
  const fs::path file = fs::path(SCENARIO_DIR) / (program + ".yaml");
  ASSERT_TRUE(fs::exists(file)) << "every program has its scenario: " << file;
  const Result r = run(program, file);
  EXPECT_EQ(r.status, 0) << r.err;
  // The plural is part of the match: a shipped scenario with a single expectation would print "1
  // expectation checked" and fail here, even with exit 0.
  EXPECT_NE(r.err.find("expectations checked, all hold"), std::string::npos) << r.err;
}

// The program's name becomes the test's name, so it must be unique and hold only what GoogleTest
// accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryProgram, ShippedScenario, ::testing::ValuesIn(vboard::test::program_table().rows),
                         [](const auto& info) { return info.param.name; });

// PB8 rises just after 2 s and falls 2 s later, so it is 1 at 3 s and 0 at 5 s: the first
// expectation holds and the second fails.
TEST_F(ScenarioCommand, AWrongExpectationExitsOneNamingIt) {
  const fs::path file = write("wrong.yaml", R"(steps:
  - at: 3s
    expect: {pin: PB8, level: 1}
  - at: 5s
    expect: {pin: PB8, level: 1}
)");
  const Result r = run("tick_blink", file);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], file.string() + ":5: PB8 at 5 s: expected 1, saw 0");
  EXPECT_EQ(lines[1], "vboard: scenario " + file.string() + ": 2 expectations checked, 1 failed");
  EXPECT_TRUE(lines[2].starts_with("vboard: simulated ")) << lines[2];
}

TEST_F(ScenarioCommand, TheSummaryCountsOneExpectationInTheSingular) {
  const fs::path file = write("one.yaml", R"(steps:
  - at: 3s
    expect: {pin: PB8, level: 1}
)");
  const Result r = run("tick_blink", file);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "vboard: scenario " + file.string() + ": 1 expectation checked, all hold");
}

// A scenario for another program is refused before anything runs; one that
// ends with a wait ends the run, and its outputs, at the instant it is met.
TEST_F(ScenarioCommand, ProgramNamedAndTheEndOfTheRun) {
  // The trace is asked for only so that its absence can show that nothing ran.
  const fs::path other = write("other.yaml", "program: calendar_clock\nsteps:\n  - at: 1s\n    reset:\n");
  const Result refused = run("tick_blink", other, {"--trace", (dir_ / "trace.txt").string()});
  EXPECT_EQ(refused.status, 2);
  // Column 10 is where the value starts, after the nine characters of `program: `.
  EXPECT_EQ(refused.err, "vboard: " + other.string() +
                             ":1:10: the scenario is for \"calendar_clock\", the image is \"tick_blink.elf\"\n");
  EXPECT_FALSE(fs::exists(dir_ / "trace.txt"));

  const fs::path waits = write("waits.yaml", "program: tick_blink\nsteps:\n  - wait: {pin: PB8, level: 1}\n");
  const Result r = run("tick_blink", waits, {"--trace", (dir_ / "trace.txt").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto trace = lines_of(vboard::test::read_file(dir_ / "trace.txt"));
  ASSERT_FALSE(trace.empty());
  const std::string last = trace.back();
  ASSERT_TRUE(last.ends_with(" PB8 1")) << last;
  // The time is compared as text, so the trace and the summary must print the same instant with
  // the same digits.
  const std::string at = last.substr(0, last.find(' '));
  EXPECT_NE(r.err.find("vboard: simulated " + at + " s,"), std::string::npos) << r.err;
}

TEST_F(ScenarioCommand, MalformedScenariosExitTwoWithThePosition) {
  const struct {
    const char* name;
    const char* yaml;
    const char* position_and_message;
  } cases[] = {
      {"bad YAML", "steps: [\n", ":2:1: bad YAML"},
      {"unknown step", "steps:\n  - jump: PA0\n", ":2:5: unknown step \"jump\""},
      {"bad pin", "steps:\n  - wait: {pin: PB99, level: 1}\n", ":2:17: bad pin \"PB99\""},
      {"bad duration", "steps:\n  - after: 3 s\n    reset:\n", ":2:12: bad duration \"3 s\" for after"},
      {"time going backwards", "steps:\n  - at: 2s\n    reset:\n  - at: 1s\n    reset:\n", ":4:9: time goes backwards"},
  };
  for (const auto& c : cases) {
    const fs::path file = write("bad.yaml", c.yaml);
    const Result r = run("tick_blink", file, {"--trace", (dir_ / "trace.txt").string()});
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
    // One line also means no "simulated" summary, which a run would have added.
    ASSERT_EQ(lines_of(r.err).size(), 1u) << c.name << "\n" << r.err;
    // Only the start is compared, so the message may go on with more detail.
    EXPECT_TRUE(r.err.starts_with("vboard: " + file.string() + c.position_and_message)) << c.name << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "trace.txt")) << c.name << ": no output for bad input";
  }
  // The hostile files (fixtures in hostile/): refused before anything runs.
  const struct {
    const char* file;
    const char* position_and_message;
  } hostile[] = {
      {"window_past_the_longest_run.yaml", ":5:5: the window would end after 200h, the longest run"},
      {"hold_past_the_longest_run.yaml", ":4:5: the hold would end after 200h, the longest run"},
      {"afters_past_the_longest_run.yaml", ":8:5: the step would come after 200h, the longest run"},
      {"timeouts_past_the_longest_run.yaml", ":6:5: the window would end after 200h, the longest run"},
      {"nested_too_deep.yaml", ":1:23: nested deeper than 16 levels"},
      {"two_documents.yaml", ":4:1: a second YAML document"},
  };
  for (const auto& h : hostile) {
    // These files are read in place and not written by the test, so editing one can shift the
    // position expected here.
    const fs::path file = fs::path(HOSTILE_DIR) / h.file;
    const Result r = run("tick_blink", file);
    EXPECT_EQ(r.status, 2) << h.file << "\n" << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << h.file << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with("vboard: " + file.string() + h.position_and_message)) << h.file << "\n" << r.err;
  }
  // A large file is refused after reading no more than the limit.
  std::string large(std::size_t{50} << 20, '#');
  // The content is one long YAML comment, so its size is the only reason to refuse it: 50 << 20 is
  // the 52428800 bytes in the message.
  const Result big = run("tick_blink", write("large.yaml", large));
  EXPECT_EQ(big.status, 2) << big.err;
  EXPECT_EQ(big.err, "vboard: " + (dir_ / "large.yaml").string() +
                         ": larger than 256 KiB (52428800 bytes), the most a scenario may be\n");

  // An unreadable file also exits 2, but with no line or column, as there is no text to point
  // into.
  const Result missing = run("tick_blink", dir_ / "none.yaml");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "vboard: " + (dir_ / "none.yaml").string() + ": cannot read the scenario\n");
}

}  // namespace
