// Each program for 10 simulated seconds; the "sim/wall" counter is the ratio of
// simulated to wall time, "MIPS" the instructions accounted per wall second
// (fast-forwarded idle iterations included, as the core would execute them).
// BM_calendar_clock_through_midnight runs calendar_clock for twelve simulated
// hours, from 12:00:00 past midnight, and fails unless the display then shows
// the next day (some minutes of wall time; --benchmark_filter leaves it out).
#include <benchmark/benchmark.h>

#include <string>

#include "board/board.h"
#include "image/elf_image.h"
#include "parts/hd44780_module.h"
#include "program_table.h"

namespace {

using namespace vboard;

void run_program(benchmark::State& state, const char* program, bool fast_forward) {
  const ElfImage image = ElfImage::from_file(std::string(IMAGE_DIR) + "/" + program + ".elf");
  const SimDuration length = fast_forward ? seconds(10) : milliseconds(200);
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    BoardOptions options;
    options.fast_forward = fast_forward;
    Board board(options);
    board.load(image);
    board.run_for(length);
    instructions += board.instructions();
  }
  const double simulated = to_seconds(length) * static_cast<double>(state.iterations());
  state.counters["sim/wall"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  state.counters["MIPS"] = benchmark::Counter(static_cast<double>(instructions) / 1e6, benchmark::Counter::kIsRate);
}

// The steady state of calendar_clock: each second an interrupt that writes 21
// bytes to the display, polling its busy flag after each, and a thousand ticks
// of HAL_Delay in the main loop.
void calendar_clock_through_midnight(benchmark::State& state) {
  const ElfImage image = ElfImage::from_file(std::string(IMAGE_DIR) + "/calendar_clock.elf");
  const SimDuration length = seconds(12 * 3600 + 3);  // the first event comes 2 s after power-up
  for (auto _ : state) {
    BoardOptions options;
    Board board(options);
    board.load(image);
    board.run_for(length);
    const Hd44780Screen shown = board.display()->screen();
    if (shown.rows[0] != "RTC:     0:00:01" || shown.rows[1] != "      2019-01-02")
      state.SkipWithError(("the display shows |" + shown.rows[0] + "|" + shown.rows[1] + "|").c_str());
  }
  state.counters["sim/wall"] =
      benchmark::Counter(to_seconds(length) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// One benchmark per row of the program table, then the core without fast-forward.
int main(int argc, char** argv) {
  for (const auto& row : vboard::test::program_table().rows) {
    benchmark::RegisterBenchmark(("BM_" + row.name).c_str(),
                                 [name = row.name](benchmark::State& s) { run_program(s, name.c_str(), true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_calendar_clock_through_midnight", calendar_clock_through_midnight)
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->Iterations(1);
  // The CPU without fast-forward: raw instruction speed of the core.
  benchmark::RegisterBenchmark("BM_tick_blink_no_fast_forward",
                               [](benchmark::State& s) { run_program(s, "tick_blink", false); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
