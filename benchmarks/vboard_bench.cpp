// Each program for 10 simulated seconds; the "sim/wall" counter is the ratio of
// simulated to wall time, "MIPS" the instructions accounted per wall second
// (fast-forwarded idle iterations included, as the core would execute them).
#include <benchmark/benchmark.h>

#include <string>

#include "board/board.h"
#include "image/elf_image.h"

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

#define PROGRAM_BENCHMARK(name)                                                           \
  void BM_##name(benchmark::State& s) { run_program(s, #name, true); }                    \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->UseRealTime();
PROGRAM_BENCHMARK(tick_blink)
PROGRAM_BENCHMARK(tick_compare)
PROGRAM_BENCHMARK(twin_tick)
PROGRAM_BENCHMARK(twin_tick_output)
PROGRAM_BENCHMARK(dimmer_fixed)
PROGRAM_BENCHMARK(dimmer_adjust)

// The CPU without fast-forward: raw instruction speed of the core.
void BM_tick_blink_no_fast_forward(benchmark::State& s) { run_program(s, "tick_blink", false); }
BENCHMARK(BM_tick_blink_no_fast_forward)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
