// The chip's state once each program has finished its set-up: clock tree,
// flash wait states, priority grouping, interrupt priorities and enables.
#include <gtest/gtest.h>

#include <map>

#include "program_run.h"

namespace vboard::testing {
namespace {

struct Expected {
  const char* program;
  unsigned prigroup;                        // AIRCR.PRIGROUP
  std::map<int, std::uint8_t> priorities;  // enabled interrupt -> priority field
};

const Expected kPrograms[] = {
    {"tick_blink", 6, {{25, 0x10}}},
    {"tick_compare", 6, {{25, 0x10}, {27, 0x20}}},
    {"twin_tick", 6, {{25, 0x10}, {27, 0x20}, {28, 0x30}}},
    {"twin_tick_output", 6, {{25, 0x10}, {27, 0x20}, {28, 0x30}}},
    {"dimmer_fixed", 3, {}},
    {"dimmer_adjust", 3, {}},
};

TEST(SetUpState, ClockTreeGroupingAndInterruptsOfEveryProgram) {
  for (const Expected& e : kPrograms) {
    SCOPED_TRACE(e.program);
    ProgramRun run(e.program);
    run.run_until(milliseconds(100));
    Bus& bus = run.chip().bus;
    // PLL from HSE x9 without predivision as system clock, AHB /1, APB1 /2, APB2 /1.
    EXPECT_EQ(*bus.read(0x40021004, 4) & 0x003F3FFFu, 0x001D040Au) << "RCC CFGR";
    EXPECT_EQ(*bus.read(0x40022000, 4) & 0x17u, 0x12u) << "FLASH ACR: two wait states, prefetch on";
    EXPECT_EQ(run.ram_word("SystemCoreClock"), 72'000'000u);
    EXPECT_EQ(run.ram_word("uwTickPrio"), 0u);
    const std::uint32_t apb2 = *bus.read(0x40021018, 4), apb1 = *bus.read(0x4002101C, 4);
    EXPECT_NE(apb2 & 0x1u, 0u) << "AFIO clock";
    EXPECT_NE(apb1 & (1u << 28), 0u) << "PWR clock";
    EXPECT_EQ((*bus.read(0xE000ED0C, 4) >> 8) & 7u, e.prigroup) << "AIRCR PRIGROUP";
    EXPECT_EQ(*bus.read(0xE000ED20, 4) >> 24, 0u) << "SysTick priority";
    std::uint32_t enabled = 0;
    for (const auto& [irq, priority] : e.priorities) {
      enabled |= 1u << irq;
      EXPECT_EQ(*bus.read(0xE000E400 + irq, 1), priority) << "priority of IRQ " << irq;
    }
    EXPECT_EQ(*bus.read(0xE000E100, 4), enabled) << "ISER0";
    EXPECT_EQ(*bus.read(0xE000E104, 4), 0u) << "ISER1";
  }
}

}  // namespace
}  // namespace vboard::testing
