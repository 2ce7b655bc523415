// The firmware's program table (firmware/programs/program_table.txt), read
// for the tests that hold every built image to its row.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vboard::test {

// Calls `take(line, number)` for each row of one of the firmware's table files
// (lines starting with a lower-case letter; blank and comment lines skipped).
// False when the file cannot be read.
bool for_each_table_line(const std::string& path, const std::function<void(const std::string&, int)>& take);

struct EnabledInterrupt {
  int irq;                // NVIC interrupt number
  std::string handler;    // its vector handler, "TIM1_UP_IRQHandler"
  std::uint32_t preempt;  // the pair given to HAL_NVIC_SetPriority
  std::uint32_t sub;
};

struct ProgramRow {
  std::string name;
  std::vector<std::string> subsystems;
  unsigned grouping;  // NVIC_PRIORITYGROUP_<n> in force after set-up: 1 or 4
  bool has_sbrk;
  std::vector<EnabledInterrupt> interrupts;
  std::vector<std::string> name_groups;
};

// gtest prints the row by name.
inline void PrintTo(const ProgramRow& row, std::ostream* os) { *os << row.name; }

struct ProgramTable {
  std::vector<ProgramRow> rows;
  std::vector<std::string> errors;  // "line 12: ..." for each row that could not be read
};

ProgramTable read_program_table(const std::string& path);
// The table of this build, read once.
const std::string& program_table_path();
const ProgramTable& program_table();

// A test image's interrupts, from the `interrupts` line of its settings
// (tests/images/<image>/image.txt); none when it has no such file or line.
struct TestImageSettings {
  std::vector<EnabledInterrupt> interrupts;
  std::vector<std::string> errors;
};
TestImageSettings read_test_image_settings(const std::string& path);

// The names an image must define, by group (firmware/programs/image_names.txt):
// "foundation" for every image, the others as the program table's rows name them.
struct ImageNameGroups {
  std::map<std::string, std::vector<std::string>> groups;
  std::vector<std::string> errors;
};
ImageNameGroups read_image_name_groups(const std::string& path);
const ImageNameGroups& image_name_groups();

// Peripheral vector handler names in interrupt-number order: vector word 16 + n.
const std::vector<std::string>& peripheral_handlers();
// Interrupt number of "TIM1_UP" (the handler name without _IRQHandler), or -1.
int interrupt_number(const std::string& name);

// The NVIC priority byte (4 implemented bits) HAL_NVIC_SetPriority writes for
// the pair under NVIC_PRIORITYGROUP_<grouping>.
std::uint8_t priority_byte(unsigned grouping, std::uint32_t preempt, std::uint32_t sub);

}  // namespace vboard::test
