// Each program from reset for 3 simulated seconds, then 10 more, each part
// timed on its own (building and loading the board left out). "sim/wall" is
// the ratio of simulated to wall time once running, over the 10 s; "from
// reset" the same over all 13 s, with the program's start-up and the
// engine's first translations (a few ms of wall time once per run). "MIPS"
// is millions of instructions accounted per wall second, running
// (fast-forwarded idle iterations included, as the core would execute them).
// After the benchmarks a plain table gives each program's running ratio
// against its goal: 1000 for the idle programs on the 1 ms tick, 500 for the
// PWM programs and for calendar_clock.
// The PWM programs run a second time with a pin trace written (to nowhere:
// every line is formatted, none is stored), since then every edge is an event.
// BM_calendar_clock_through_midnight runs calendar_clock for twelve simulated
// hours from reset, from 12:00:00 past midnight, and fails unless the display
// then shows the next day (minutes of wall time; --benchmark_filter leaves it
// out); its row in the table is that whole run.
// BM_idle_detector_register_reads counts what the idle detector costs, as
// register reads (each reads all sixteen, more than an iteration costs) on
// a detector of its own: per visit of a counted wait, whose iterations keep
// differing (by a register, or by a store: argument 0 or 1); the visits to
// find it once it stops; the reads to find an idle loop again after an
// interrupt and after time moved on. The counts are exact, not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "cpu/idle_detector.h"
#include "gdb/board_target.h"
#include "image/elf_image.h"
#include "output/pin_trace.h"
#include "parts/hd44780_module.h"
#include "program_table.h"

namespace {

using namespace vboard;

struct Measured {
  double sim_per_wall = 0;  // running
  double from_reset = 0;
  double mips = 0;
};

// By run, in the order run; a repeated run replaces its row.
std::vector<std::pair<std::string, Measured>>& measured() {
  static std::vector<std::pair<std::string, Measured>> rows;
  return rows;
}

void record(const std::string& label, const Measured& m) {
  for (auto& row : measured())
    if (row.first == label) {
      row.second = m;
      return;
    }
  measured().emplace_back(label, m);
}

// Simulated-to-wall goals; a program without one shows "-".
const std::map<std::string, double> kGoals = {
    {"tick_blink", 1000},    {"tick_compare", 1000},   {"twin_tick", 1000},    {"twin_tick_output", 1000},
    {"one_shot_delay", 1000}, {"seconds_beacon", 1000}, {"dimmer_fixed", 500}, {"dimmer_adjust", 500},
    {"calendar_clock", 500},  {"calendar_clock, 12 h", 500}, {"dimmer_fixed, traced", 500},
    {"dimmer_adjust, traced", 500},
};

// Takes what a trace writes and keeps none of it.
class Discard final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Wall seconds of running `board` for `d` simulated.
double timed_run(Board& board, SimDuration d) {
  const auto start = std::chrono::steady_clock::now();
  board.run_for(d);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_program(benchmark::State& state, const std::string& label, const char* program, bool fast_forward,
                 bool traced = false) {
  const ElfImage image = ElfImage::from_file(std::string(IMAGE_DIR) + "/" + program + ".elf");
  const SimDuration warm_up = fast_forward ? seconds(3) : milliseconds(20);
  const SimDuration length = fast_forward ? seconds(10) : milliseconds(200);
  std::uint64_t instructions = 0;
  double wall = 0, wall_warm_up = 0;
  for (auto _ : state) {
    BoardOptions options;
    options.fast_forward = fast_forward;
    Board board(options);
    board.load(image);
    Discard nowhere;
    std::ostream trace_stream(&nowhere);
    PinTrace trace(trace_stream);
    if (traced) board.add_pin_observer(trace);
    wall_warm_up += timed_run(board, warm_up);
    const std::uint64_t before = board.instructions();
    const double elapsed = timed_run(board, length);
    state.SetIterationTime(elapsed);
    wall += elapsed;
    instructions += board.instructions() - before;
  }
  const double n = static_cast<double>(state.iterations());
  const Measured m{to_seconds(length) * n / wall, to_seconds(warm_up + length) * n / (wall + wall_warm_up),
                   static_cast<double>(instructions) / 1e6 / wall};
  state.counters["sim/wall"] = m.sim_per_wall;
  state.counters["from reset"] = m.from_reset;
  state.counters["MIPS"] = m.mips;
  record(label, m);
}

void print_goals_table() {
  if (measured().empty()) return;
  std::printf("\n%-32s %10s %11s %8s %8s\n", "run", "sim/wall", "from reset", "goal", "MIPS");
  for (const auto& [label, m] : measured()) {
    const auto goal = kGoals.find(label);
    char goal_text[16] = "-";
    if (goal != kGoals.end()) std::snprintf(goal_text, sizeof goal_text, "%.0f", goal->second);
    char mips_text[16] = "-";
    if (m.mips > 0) std::snprintf(mips_text, sizeof mips_text, "%.1f", m.mips);
    std::printf("%-32s %10.1f %11.1f %8s %8s%s\n", label.c_str(), m.sim_per_wall, m.from_reset, goal_text, mips_text,
                goal != kGoals.end() && m.sim_per_wall < goal->second ? "  below goal" : "");
  }
}

// The steady state of calendar_clock: each second an interrupt that writes 21
// bytes to the display, polling its busy flag after each, and a thousand ticks
// of HAL_Delay in the main loop.
void calendar_clock_through_midnight(benchmark::State& state) {
  const ElfImage image = ElfImage::from_file(std::string(IMAGE_DIR) + "/calendar_clock.elf");
  const SimDuration length = seconds(12 * 3600 + 3);  // the first event comes 2 s after power-up
  double wall = 0;
  for (auto _ : state) {
    BoardOptions options;
    Board board(options);
    board.load(image);
    wall += timed_run(board, length);
    const Hd44780Screen shown = board.display()->screen();
    if (shown.rows[0] != "RTC:     0:00:01" || shown.rows[1] != "      2019-01-02")
      state.SkipWithError(("the display shows |" + shown.rows[0] + "|" + shown.rows[1] + "|").c_str());
  }
  const double ratio = to_seconds(length) * static_cast<double>(state.iterations()) / wall;
  state.counters["sim/wall"] = ratio;
  record("calendar_clock, 12 h", Measured{ratio, ratio, 0});
}

// See the top of the file.
void idle_detector_register_reads(benchmark::State& state) {
  const bool by_store = state.range(0) == 1;
  constexpr int kBusyVisits = 1000;
  std::uint64_t busy_reads = 0, visits_to_find = 0, reads_after_interrupt = 0, reads_after_moved_on = 0;
  for (auto _ : state) {
    IdleDetector d;
    std::uint64_t reads = 0;
    std::uint32_t r0 = 0;
    bool counting = true;
    auto read = [&] {
      ++reads;
      IdleDetector::Registers r{};
      r[0] = counting && !by_store ? r0++ : 1;
      return r;
    };
    std::uint64_t cycles = 0;
    auto visit = [&] {
      cycles += 4;
      const auto loop = d.at_loop_head(0x400, cycles, cycles / 2, 0, 0, read);
      if (by_store && counting && d.verifying()) d.store_changed();
      return loop.has_value();
    };
    for (int i = 0; i < kBusyVisits; ++i)
      if (visit()) state.SkipWithError("a counted wait found idle");
    busy_reads = reads;
    counting = false;
    visits_to_find = 1;
    while (!visit() && visits_to_find < 1000) ++visits_to_find;
    // The reads it takes to find the loop again.
    auto reads_to_find = [&] {
      reads = 0;
      while (!visit() && reads < 1000) {
      }
      return reads;
    };
    d.invalidate();
    reads_after_interrupt = reads_to_find();
    d.moved_on();
    reads_after_moved_on = reads_to_find();
    benchmark::DoNotOptimize(cycles);
  }
  state.counters["reads/visit busy"] = static_cast<double>(busy_reads) / kBusyVisits;
  state.counters["visits to find"] = static_cast<double>(visits_to_find);
  state.counters["reads after irq"] = static_cast<double>(reads_after_interrupt);
  state.counters["reads moved on"] = static_cast<double>(reads_after_moved_on);
}

}  // namespace

// One benchmark per row of the program table, then the core without fast-forward.
// A debugger's watchpoints on N words of RAM, set and then removed one by
// one: each costs logarithmic time, so the total grows as N log N
// (Complexity() fits it).
void watchpoints_set_and_removed(benchmark::State& state) {
  Board board{BoardOptions{}};
  board.load(ElfImage::from_file(std::string(IMAGE_DIR) + "/tick_blink.elf"));
  gdb::BoardTarget target(board, seconds(1));
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < n; ++i) target.add_watchpoint(0x20000000 + 4 * i, 4, gdb::WatchKind::Write);
    for (std::uint32_t i = 0; i < n; ++i) target.remove_watchpoint(0x20000000 + 4 * i, 4, gdb::WatchKind::Write);
  }
  state.SetComplexityN(state.range(0));
}

int main(int argc, char** argv) {
  for (const auto& row : vboard::test::program_table().rows) {
    benchmark::RegisterBenchmark(("BM_" + row.name).c_str(),
                                 [name = row.name](benchmark::State& s) { run_program(s, name, name.c_str(), true); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  for (const char* name : {"dimmer_fixed", "dimmer_adjust"}) {
    benchmark::RegisterBenchmark((std::string("BM_") + name + "_traced").c_str(),
                                 [name](benchmark::State& s) { run_program(s, std::string(name) + ", traced", name, true, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark("BM_calendar_clock_through_midnight", calendar_clock_through_midnight)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  // Busy code: tick_blink's idle loop executed instruction by instruction,
  // the raw speed of the core.
  benchmark::RegisterBenchmark("BM_busy_code_no_fast_forward",
                               [](benchmark::State& s) { run_program(s, "busy code (no fast-forward)", "tick_blink", false); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_idle_detector_register_reads", idle_detector_register_reads)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark("BM_watchpoints_set_and_removed", watchpoints_set_and_removed)
      ->RangeMultiplier(4)
      ->Range(256, 4096)
      ->Unit(benchmark::kMillisecond)
      ->Complexity();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_goals_table();
  benchmark::Shutdown();
  return 0;
}
