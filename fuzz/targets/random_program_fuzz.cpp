// Random Thumb programs on the board's core and on Unicorn: the input's
// bytes choose the instructions and the state they start from
// (random_program.h), each instruction runs on both engines from the same
// state, and any difference step_compare does not excuse by its rule stops
// the run with that difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "random_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto comparer = vboard::reference::make_comparer();
  const auto report = vboard::reference::run_random_program(comparer, data, size);
  if (!report.differences.empty()) {
    for (const auto& d : report.differences) std::fprintf(stderr, "difference: %s\n", d.c_str());
    std::abort();
  }
  return 0;
}
