// The core's own faults on a real image: tick_blink with its TIM1 update
// vector broken ends in its HardFault handler with the cause in CFSR,
// instead of running the handler anyway or taking the vector for an
// exception return.
#include <gtest/gtest.h>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr std::uint32_t kTim1UpVector = 0x08000000 + 4 * (16 + 25);

struct BrokenVector {
  const char* name;
  bool keep_address;  // the handler's own address with bit 0 cleared
  std::uint32_t value;
  std::uint32_t cfsr;
};

void PrintTo(const BrokenVector& c, std::ostream* os) { *os << c.name; }

class TickBlinkBrokenVector : public ::testing::TestWithParam<BrokenVector> {};

TEST_P(TickBlinkBrokenVector, EndsInHardFaultWithTheCause) {
  const BrokenVector& c = GetParam();
  ProgramRun run("tick_blink");
  CortexM3& cpu = run.chip().cpu;
  const std::uint32_t handler = cpu.read32(kTim1UpVector);
  ASSERT_EQ(handler & 1u, 1u);
  cpu.write32(kTim1UpVector, c.keep_address ? handler & ~1u : c.value);
  run.run_until(seconds(5));
  EXPECT_TRUE(cpu.nvic().active(exc::HardFault));
  EXPECT_EQ(cpu.scb().cfsr(), c.cfsr);
  EXPECT_EQ(cpu.scb().hfsr(), Scb::kForced);
  EXPECT_TRUE(cpu.stuck()) << "the HardFault handler never returns";
  for (const PinChange& change : run.changes("PB8")) EXPECT_NE(change.level, PinLevel::High) << "PB8 never toggles";
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, TickBlinkBrokenVector,
    ::testing::Values(BrokenVector{"thumb_bit_clear", true, 0, Scb::kInvstate},
                      BrokenVector{"exc_return_value", false, 0xFFFFFFF0, Scb::kInvstate},
                      BrokenVector{"into_the_system_region", false, 0xFFFFFFF1, Scb::kIaccviol}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
