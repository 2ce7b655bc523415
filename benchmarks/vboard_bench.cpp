// Each program for 10 simulated seconds; the "sim/wall" counter is the ratio of
// simulated to wall time, "MIPS" the instructions accounted per wall second
// (fast-forwarded idle iterations included, as the core would execute them).
#include <benchmark/benchmark.h>

#include <string>

#include "board/board.h"
#include "image/elf_image.h"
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
    options.record_writes = false;
    Board board(options);
    board.load(image);
    board.run_for(length);
    instructions += board.instructions();
  }
  const double simulated = to_seconds(length) * static_cast<double>(state.iterations());
  state.counters["sim/wall"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  state.counters["MIPS"] = benchmark::Counter(static_cast<double>(instructions) / 1e6, benchmark::Counter::kIsRate);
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
