// Random Thumb programs for comparing the board's core with Unicorn: bytes
// (a fuzzer's input) choose instructions, weighted towards valid encodings of
// every form the Cortex-M3 runs, and the registers they start from; each
// instruction is run on both engines from the same state and compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "step_compare.h"

namespace vboard::reference {

struct ProgramReport {
  std::size_t instructions = 0;  // compared
  std::size_t excused = 0;
  std::size_t in_it_block = 0, condition_failing = 0;  // of those compared
  std::map<std::string, std::size_t> excused_by_rule;
  std::vector<std::string> differences;
};

// A comparer whose bus reads are a fixed function of the address.
StepComparer make_comparer();

ProgramReport run_random_program(StepComparer& comparer, const std::uint8_t* data, std::size_t size);

}  // namespace vboard::reference
