// Every program image and test image, run by the vboard command in a few set
// ways, against the outcome recorded in records/<image>/<run>.txt: the same
// exit status, instruction count, diagnostics, display text and pin trace.
//
// After a deliberate change of behaviour, scripts/record-golden-runs.sh
// records them again (this program with --record); the commit says why.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "run_record.h"

namespace {

namespace fs = std::filesystem;
using vboard::test::OutputRecord;
using vboard::test::RunRecord;

struct RunKind {
  const char* name;
  std::vector<std::string> args;
  // A run that must reproduce another run's record (`record`, whose args
  // these are) with options that change no outcome (`extra`).
  const char* record = nullptr;
  std::vector<std::string> extra = {};
};

// The runs of every image. Without fast-forward the run is short, as each
// instruction of an idle loop is executed; it still passes the 2 s at which
// the tick programs first toggle. PA0's press starts one_shot_delay's 3 s
// countdown, which ends before the reset; the start-up after the reset is
// recorded as well. Stepping every timer period gives the plain run's record.
const std::vector<RunKind>& run_kinds() {
  static const std::vector<RunKind> kinds = {
      {"plain", {"--for", "10s"}},
      {"every_period_stepped", {"--for", "10s"}, "plain", {"--no-deferred-pins"}},
      {"no_fast_forward", {"--for", "2500ms", "--no-fast-forward"}},
      {"holds_reset", {"--for", "4s", "--hold", "PA0@500ms+300ms", "--hold", "PA1@1500ms+250ms", "--reset", "3600ms"}},
  };
  return kinds;
}

struct Image {
  std::string name;
  fs::path path;
};

std::vector<Image> images_in(const fs::path& dir) {
  std::vector<Image> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".elf") found.push_back({entry.path().stem().string(), entry.path()});
  return found;
}

const std::vector<Image>& images() {
  static const std::vector<Image> all = [] {
    std::vector<Image> a = images_in(IMAGE_DIR);
    for (Image& i : images_in(TEST_IMAGE_DIR)) a.push_back(std::move(i));
    std::sort(a.begin(), a.end(), [](const Image& x, const Image& y) { return x.name < y.name; });
    return a;
  }();
  return all;
}

struct Case {
  Image image;
  RunKind kind;
  fs::path record() const {
    return fs::path(RECORD_DIR) / image.name / (std::string(kind.record ? kind.record : kind.name) + ".txt");
  }
  fs::path scratch() const { return fs::path(SCRATCH_DIR) / image.name / kind.name; }
};

// gtest names the case by its image and run.
void PrintTo(const Case& c, std::ostream* os) { *os << c.image.name << ", run " << c.kind.name; }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Image& i : images())
    for (const RunKind& k : run_kinds()) all.push_back({i, k});
  return all;
}

// Runs the case: the trace read from the command's standard output as it
// comes (a toggling pin writes gigabytes), standard error and the display
// text from files in the case's scratch folder. `group_lines` as for
// OutputDigester::finish, for the trace.
RunRecord run_case(const Case& c, std::size_t group_lines) {
  const fs::path dir = c.scratch();
  fs::create_directories(dir);
  const fs::path lcd = dir / "lcd", err = dir / "stderr";
  std::vector<std::string> words = {VBOARD_COMMAND, "run", c.image.path.string()};
  words.insert(words.end(), c.kind.args.begin(), c.kind.args.end());
  words.insert(words.end(), c.kind.extra.begin(), c.kind.extra.end());
  words.insert(words.end(), {"--trace", "-", "--lcd", lcd.string()});
  std::string line;
  for (const auto& w : words) line += vboard::test::shell_quoted(w) + " ";
  line += "</dev/null 2>" + vboard::test::shell_quoted(err.string());

  RunRecord r;
  for (const std::string& a : c.kind.args) r.command += a + " ";
  r.command += "--trace - --lcd LCD";
  FILE* out = ::popen(line.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot start " + line);
  vboard::test::OutputDigester trace;
  char* text = nullptr;
  std::size_t capacity = 0;
  std::string pending;
  for (ssize_t n; (n = ::getline(&text, &capacity, out)) > 0;) {
    std::string_view l(text, static_cast<std::size_t>(n));
    if (l.back() == '\n') {
      l.remove_suffix(1);
      trace.add(l);
    } else {
      pending = std::string(l) + " <no line end>";
    }
  }
  std::free(text);
  if (!pending.empty()) trace.add(pending);
  const int raw = ::pclose(out);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.trace = trace.finish(group_lines);

  const std::string err_text = vboard::test::read_file(err);
  const auto diagnostics = vboard::test::stable_diagnostics(err_text, r.instructions);
  if (!diagnostics) throw std::runtime_error("no summary line on standard error:\n" + err_text);
  r.diagnostics = vboard::test::record_of(*diagnostics);
  r.lcd = vboard::test::record_of(vboard::test::read_file(lcd));
  return r;
}

class GoldenRun : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenRun, ReproducesTheRecord) {
  const Case& c = GetParam();
  const std::string what = c.image.name + ", run " + c.kind.name;
  const std::string text = vboard::test::read_file(c.record());
  ASSERT_FALSE(text.empty()) << what << ": no record " << c.record()
                             << "; scripts/record-golden-runs.sh records a new image";
  RunRecord recorded;
  try {
    recorded = vboard::test::parse_record(text);
  } catch (const std::exception& e) {
    FAIL() << c.record() << ": " << e.what();
  }
  RunRecord now;
  try {
    now = run_case(c, recorded.trace.group_lines);
  } catch (const std::exception& e) {
    FAIL() << what << ": " << e.what();
  }
  // Standard error and the display text stay in the scratch folder.
  const std::string kept = " (standard error and the display text are in " + c.scratch().string() + ")";

  EXPECT_EQ(recorded.command, now.command) << what << ": the record was made with other arguments";
  EXPECT_EQ(recorded.status, now.status) << what << ": the exit status differs" << kept;
  EXPECT_EQ(recorded.instructions, now.instructions) << what << ": the instruction count differs" << kept;
  const struct {
    const char* name;
    const OutputRecord& recorded;
    const OutputRecord& now;
  } outputs[] = {{"diagnostics (standard error)", recorded.diagnostics, now.diagnostics},
                 {"--lcd text", recorded.lcd, now.lcd},
                 {"--trace pin trace", recorded.trace, now.trace}};
  for (const auto& o : outputs) {
    const std::string difference = vboard::test::first_difference(o.recorded, o.now);
    EXPECT_TRUE(difference.empty()) << what << ": the " << o.name << " differs" << kept << ": " << difference;
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.image.name + "_" + info.param.kind.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Images, GoldenRun, ::testing::ValuesIn(cases()), case_name);

// Each record belongs to an image that is still built and a run that still
// exists, so a renamed image or run cannot leave its records unchecked.
TEST(GoldenRecords, BelongToAnImageAndARun) {
  EXPECT_FALSE(images().empty()) << "no images in " << IMAGE_DIR << " or " << TEST_IMAGE_DIR;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(RECORD_DIR, ec)) {
    const std::string image = dir.path().filename().string();
    EXPECT_TRUE(std::any_of(images().begin(), images().end(), [&](const Image& i) { return i.name == image; }))
        << "records for " << image << ", which is not built";
    for (const auto& file : fs::directory_iterator(dir.path(), ec)) {
      const std::string run = file.path().stem().string();
      EXPECT_TRUE(std::any_of(run_kinds().begin(), run_kinds().end(), [&](const RunKind& k) { return k.name == run; }))
          << file.path() << " is not one of the runs";
    }
  }
}

// Records every case again, several at a time.
int record_all() {
  const std::vector<Case> all = cases();
  if (all.empty()) {
    std::cerr << "no images in " << IMAGE_DIR << " or " << TEST_IMAGE_DIR << '\n';
    return 1;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex print;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < all.size();) {
      const Case& c = all[i];
      if (c.kind.record) continue;  // another run's record
      try {
        const RunRecord r = run_case(c, 0);
        fs::create_directories(c.record().parent_path());
        std::ofstream out(c.record(), std::ios::binary | std::ios::trunc);
        out << vboard::test::format_record(r);
        if (!out.flush()) throw std::runtime_error("cannot write " + c.record().string());
        std::lock_guard lock(print);
        std::cout << "recorded " << c.record().string() << std::endl;
      } catch (const std::exception& e) {
        failed = true;
        std::lock_guard lock(print);
        std::cerr << c.image.name << ", run " << c.kind.name << ": " << e.what() << std::endl;
      }
    }
  };
  std::vector<std::thread> workers;
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  for (unsigned i = 0; i < n; ++i) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--record") return record_all();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
