// thumb_compare [PROGRAMS [SEED]]: the board's core against Unicorn on random
// programs (random_program.h), every instruction of each on both from the
// same state. Prints each difference (up to 200), how often each rule
// excused one, and the counts; exit 1 when there is a difference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "random_program.h"

int main(int argc, char** argv) {
  const long programs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
  auto comparer = vboard::reference::make_comparer();
  std::size_t compared = 0, excused = 0, differences = 0, in_block = 0, failing = 0;
  std::map<std::string, std::size_t> by_rule;
  for (long program = 0; program < programs; ++program) {
    std::vector<std::uint8_t> input(400);
    for (auto& b : input) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
    const auto report = vboard::reference::run_random_program(comparer, input.data(), input.size());
    compared += report.instructions;
    excused += report.excused;
    in_block += report.in_it_block;
    failing += report.condition_failing;
    for (const auto& [rule, n] : report.excused_by_rule) by_rule[rule] += n;
    for (const auto& d : report.differences)
      if (++differences <= 200) std::printf("program %ld: %s\n", program, d.c_str());
  }
  for (const auto& [rule, n] : by_rule) std::printf("%7zu excused: %s\n", n, rule.c_str());
  std::printf("%zu instructions compared (%zu in IT blocks, %zu of them with the condition failing), %zu excused, "
              "%zu differ\n",
              compared, in_block, failing, excused, differences);
  return differences == 0 ? 0 : 1;
}
