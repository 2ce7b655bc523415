/*
 * Turns the firmware's text tables into structs for the tests to compare with built images. The
 * three readers go through for_each_table_line, which filters and numbers the lines, then cut each
 * line at blanks and each list at commas. A line that cannot be understood becomes an entry in the
 * result's errors, and later lines are still read. Interrupt names become numbers by their place
 * in peripheral_handlers, so that list's order is data.
 */
#include "program_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vboard::test {
namespace {

// A lone "-" stands for the empty list, since a column left blank would shift those after it.
// "a,,b" gives an empty middle part; a separator at the very end adds none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text == "-") return parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// "TIM1_UP=0.1"
bool parse_interrupt(const std::string& item, EnabledInterrupt& out, std::string& error) {
  // In "TIM1_UP=0.1" eq is 7 and dot is 9, giving "TIM1_UP", "0" and "1". An empty name passes the
  // check below and fails in the lookup instead.
  const auto eq = item.find('='), dot = item.find('.');
  if (eq == std::string::npos || dot == std::string::npos || dot < eq || dot == eq + 1 || dot + 1 == item.size()) {
    error = "interrupt '" + item + "' is not NAME=preempt.sub";
    return false;
  }
  const std::string name = item.substr(0, eq);
  out.irq = interrupt_number(name);
  if (out.irq < 0) {
    error = "no interrupt named " + name;
    return false;
  }
  out.handler = name + "_IRQHandler";
  const std::string pre = item.substr(eq + 1, dot - eq - 1), sub = item.substr(dot + 1);
  // std::stoul would take a sign, leading blanks and trailing text, so both parts must be digits
  // alone. "X=1.2.3" would stop here too, as its second part is "2.3".
  if (pre.find_first_not_of("0123456789") != std::string::npos ||
      sub.find_first_not_of("0123456789") != std::string::npos) {
    error = "priority of " + name + " is not two numbers";
    return false;
  }
  out.preempt = static_cast<std::uint32_t>(std::stoul(pre));
  out.sub = static_cast<std::uint32_t>(std::stoul(sub));
  return true;
}

bool parse_row(const std::string& line, ProgramRow& row, std::string& error) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // Fields are cut at blanks, so a space inside a comma list makes a seventh one and the row is
  // refused.
  if (fields.size() != 6) {
    error = "needs 6 columns, has " + std::to_string(fields.size());
    return false;
  }
  row.name = fields[0];
  row.subsystems = split(fields[1], ',');
  if (fields[2] != "1" && fields[2] != "4") {
    error = "grouping must be 1 or 4, is " + fields[2];
    return false;
  }
  row.grouping = fields[2] == "1" ? 1 : 4;
  if (fields[3] != "yes" && fields[3] != "no") {
    error = "sbrk must be yes or no, is " + fields[3];
    return false;
  }
  row.has_sbrk = fields[3] == "yes";
  for (const std::string& item : split(fields[4], ',')) {
    EnabledInterrupt irq;
    if (!parse_interrupt(item, irq, error)) return false;
    row.interrupts.push_back(irq);
  }
  row.name_groups = split(fields[5], ',');
  return true;
}

}  // namespace

bool for_each_table_line(const std::string& path, const std::function<void(const std::string&, int)>& take) {
  std::ifstream in(path);
  if (!in) return false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before the filter, so the number matches the line's place in the file.
    ++number;
    if (line.empty() || line[0] < 'a' || line[0] > 'z') continue;  // comments and blank lines
    take(line, number);
  }
  return true;
}

ProgramTable read_program_table(const std::string& path) {
  ProgramTable table;
  const bool read = for_each_table_line(path, [&](const std::string& line, int number) {
    // A new row for each line keeps lists half filled by a refused line out of the next row.
    ProgramRow row;
    std::string error;
    if (parse_row(line, row, error)) {
      table.rows.push_back(std::move(row));
    } else {
      table.errors.push_back("line " + std::to_string(number) + ": " + error);
    }
  });
  if (!read) table.errors.push_back("cannot read " + path);
  return table;
}

const std::string& program_table_path() {
  static const std::string path = PROGRAM_TABLE;
  return path;
}

const ProgramTable& program_table() {
  static const ProgramTable table = read_program_table(program_table_path());
  return table;
}

// The result of for_each_table_line is dropped, so an unreadable file gives no error. Unlike a
// program row, a line with one bad item keeps its good ones.
TestImageSettings read_test_image_settings(const std::string& path) {
  TestImageSettings settings;
  for_each_table_line(path, [&](const std::string& line, int number) {
    std::istringstream fields(line);
    std::string key, value;
    fields >> key >> value;
    if (key != "interrupts") return;
    for (const std::string& item : split(value, ',')) {
      EnabledInterrupt irq;
      std::string error;
      if (parse_interrupt(item, irq, error)) {
        settings.interrupts.push_back(irq);
      } else {
        settings.errors.push_back("line " + std::to_string(number) + ": " + error);
      }
    }
  });
  return settings;
}

ImageNameGroups read_image_name_groups(const std::string& path) {
  ImageNameGroups table;
  const bool read = for_each_table_line(path, [&](const std::string& line, int number) {
    std::istringstream fields(line);
    std::string group;
    fields >> group;
    std::vector<std::string> names;
    for (std::string name; fields >> name;) names.push_back(name);
    // A repeated group keeps the names of its first line; the later line adds just an error.
    if (names.empty() || table.groups.count(group)) {
      table.errors.push_back("line " + std::to_string(number) + ": group " + group +
                             (names.empty() ? " has no names" : " given twice"));
      return;
    }
    table.groups[group] = std::move(names);
  });
  if (!read) table.errors.push_back("cannot read " + path);
  return table;
}

const ImageNameGroups& image_name_groups() {
  static const ImageNameGroups table = read_image_name_groups(IMAGE_NAMES_TABLE);
  return table;
}

// An entry's index is its interrupt number: WWDG is 0, TIM1_UP 25, USBWakeUp 42. Adding or moving
// a name shifts the numbers of those after it.
const std::vector<std::string>& peripheral_handlers() {
  static const std::vector<std::string> names = {
      "WWDG_IRQHandler", "PVD_IRQHandler", "TAMPER_IRQHandler", "RTC_IRQHandler", "FLASH_IRQHandler",
      "RCC_IRQHandler", "EXTI0_IRQHandler", "EXTI1_IRQHandler", "EXTI2_IRQHandler", "EXTI3_IRQHandler",
      "EXTI4_IRQHandler", "DMA1_Channel1_IRQHandler", "DMA1_Channel2_IRQHandler", "DMA1_Channel3_IRQHandler",
      "DMA1_Channel4_IRQHandler", "DMA1_Channel5_IRQHandler", "DMA1_Channel6_IRQHandler",
      "DMA1_Channel7_IRQHandler", "ADC1_2_IRQHandler", "USB_HP_CAN1_TX_IRQHandler", "USB_LP_CAN1_RX0_IRQHandler",
      "CAN1_RX1_IRQHandler", "CAN1_SCE_IRQHandler", "EXTI9_5_IRQHandler", "TIM1_BRK_IRQHandler",
      "TIM1_UP_IRQHandler", "TIM1_TRG_COM_IRQHandler", "TIM1_CC_IRQHandler", "TIM2_IRQHandler", "TIM3_IRQHandler",
      "TIM4_IRQHandler", "I2C1_EV_IRQHandler", "I2C1_ER_IRQHandler", "I2C2_EV_IRQHandler", "I2C2_ER_IRQHandler",
      "SPI1_IRQHandler", "SPI2_IRQHandler", "USART1_IRQHandler", "USART2_IRQHandler", "USART3_IRQHandler",
      "EXTI15_10_IRQHandler", "RTC_Alarm_IRQHandler", "USBWakeUp_IRQHandler",
  };
  return names;
}

int interrupt_number(const std::string& name) {
  const auto& names = peripheral_handlers();
  const auto it = std::find(names.begin(), names.end(), name + "_IRQHandler");
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// preempt is not masked, so it must fit in `grouping` bits, and grouping must be at most 4 or
// sub_bits wraps round.
std::uint8_t priority_byte(unsigned grouping, std::uint32_t preempt, std::uint32_t sub) {
  // Of the four implemented bits, `grouping` hold the pre-emption priority.
  const unsigned sub_bits = 4 - grouping;
  // Grouping 1 with the pair 1, 2 gives (1 << 3) | 2 = 10, so 0xA0. With grouping 4 the mask is 0
  // and sub is dropped: 5, 0 gives 0x50.
  return static_cast<std::uint8_t>(((preempt << sub_bits) | (sub & ((1u << sub_bits) - 1u))) << 4);
}

}  // namespace vboard::test
