// The target description GDB reads with qXfer:features:read:target.xml: a
// Cortex-M3 with the M-profile core registers and the system registers.
#pragma once

#include <string_view>

namespace vboard::gdb {

std::string_view target_xml();

}  // namespace vboard::gdb
