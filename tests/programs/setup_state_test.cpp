// The chip's state once each program has finished its set-up: clock tree,
// flash wait states, priority grouping, interrupt priorities and enables,
// each program held to its row of the program table.
#include <gtest/gtest.h>

#include "program_run.h"
#include "program_table.h"

namespace vboard::testing {
namespace {

using test::ProgramRow;

class SetUpState : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(SetUpState, ClockTreeGroupingAndInterruptsAsTheTableSays) {
  const ProgramRow& row = GetParam();
  ProgramRun run(row.name);
  Bus& bus = run.chip().bus;
  // Enabling the interrupts is the last set-up step; in the RTC programs it
  // follows the watch crystal's start-up, so give them up to 10 s.
  std::uint64_t wanted = 0;
  for (const auto& irq : row.interrupts) wanted |= std::uint64_t{1} << irq.irq;
  SimTime t = milliseconds(100);
  run.run_until(t);
  while (t < seconds(10) && (*bus.read(0xE000E100, 4) != static_cast<std::uint32_t>(wanted) ||
                             *bus.read(0xE000E104, 4) != static_cast<std::uint32_t>(wanted >> 32))) {
    t += milliseconds(100);
    run.run_until(t);
  }
  // PLL from HSE x9 without predivision as system clock, AHB /1, APB1 /2, APB2 /1.
  EXPECT_EQ(*bus.read(0x40021004, 4) & 0x003F3FFFu, 0x001D040Au) << "RCC CFGR";
  EXPECT_EQ(*bus.read(0x40022000, 4) & 0x17u, 0x12u) << "FLASH ACR: two wait states, prefetch on";
  EXPECT_EQ(run.ram_word("SystemCoreClock"), 72'000'000u);
  EXPECT_EQ(run.ram_word("uwTickPrio"), 0u);
  const std::uint32_t apb2 = *bus.read(0x40021018, 4), apb1 = *bus.read(0x4002101C, 4);
  EXPECT_NE(apb2 & 0x1u, 0u) << "AFIO clock";
  EXPECT_NE(apb1 & (1u << 28), 0u) << "PWR clock";
  // PRIGROUP 7 - n gives n bits of pre-emption priority.
  EXPECT_EQ((*bus.read(0xE000ED0C, 4) >> 8) & 7u, 7u - row.grouping) << "AIRCR PRIGROUP";
  EXPECT_EQ(*bus.read(0xE000ED20, 4) >> 24, 0u) << "SysTick priority";
  std::uint64_t enabled = 0;
  for (const auto& irq : row.interrupts) {
    enabled |= std::uint64_t{1} << irq.irq;
    EXPECT_EQ(*bus.read(0xE000E400 + irq.irq, 1), test::priority_byte(row.grouping, irq.preempt, irq.sub))
        << "priority of " << irq.handler;
  }
  // Exactly the table's interrupts are enabled: each has its own handler in
  // the vector table (image checks), and no other can reach Default_Handler.
  EXPECT_EQ(*bus.read(0xE000E100, 4), static_cast<std::uint32_t>(enabled)) << "ISER0";
  EXPECT_EQ(*bus.read(0xE000E104, 4), static_cast<std::uint32_t>(enabled >> 32)) << "ISER1";
}

INSTANTIATE_TEST_SUITE_P(Programs, SetUpState, ::testing::ValuesIn(test::program_table().rows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vboard::testing
