// The exception model at register and model level, without a CPU.
#include "core_peripherals/nvic.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "common/diagnostics.h"
#include "core_peripherals/nvic_registers.h"

namespace vboard {
namespace {

constexpr int kTim1Up = exc::FirstIrq + 25;
constexpr int kTim1Cc = exc::FirstIrq + 27;
constexpr int kTim2 = exc::FirstIrq + 28;
constexpr int kRtc = exc::FirstIrq + 3;
constexpr int kExti0 = exc::FirstIrq + 6;

void enable_with(Nvic& nvic, int exception, std::uint8_t priority) {
  if (exception >= exc::FirstIrq) nvic.set_enabled(exception - exc::FirstIrq, true);
  nvic.set_priority(exception, priority);
}

// Takes pending exceptions one after the other as the core would with each
// handler returning at once: the order in which they run.
std::vector<int> service_order(Nvic& nvic) {
  std::vector<int> order;
  while (int e = nvic.exception_to_take(nvic.execution_priority({}))) {
    nvic.activate(e);
    order.push_back(e);
    nvic.deactivate(e);
  }
  return order;
}

struct PreemptCase {
  const char* what;
  unsigned prigroup;
  int active;
  std::uint8_t active_priority;
  int arriving;
  std::uint8_t arriving_priority;
  bool preempts;
};

void PrintTo(const PreemptCase& c, std::ostream* os) { *os << c.what; }

class Preemption : public ::testing::TestWithParam<PreemptCase> {};

TEST_P(Preemption, OnlyAHigherGroupPriorityPreempts) {
  const PreemptCase& c = GetParam();
  Nvic nvic;
  nvic.set_prigroup(c.prigroup);
  enable_with(nvic, c.active, c.active_priority);
  enable_with(nvic, c.arriving, c.arriving_priority);
  nvic.set_pending(c.active, true);
  ASSERT_EQ(nvic.exception_to_take(nvic.execution_priority({})), c.active);
  nvic.activate(c.active);
  nvic.set_pending(c.arriving, true);
  EXPECT_EQ(nvic.exception_to_take(nvic.execution_priority({})), c.preempts ? c.arriving : 0) << c.what;
  // Whatever happened, the arrival runs once the active one returns.
  nvic.deactivate(c.active);
  EXPECT_EQ(nvic.exception_to_take(nvic.execution_priority({})), c.arriving) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Groupings, Preemption,
    ::testing::Values(
        // Group 4 (PRIGROUP 3): every priority bit is pre-emption priority.
        PreemptCase{"g4: 0x00 over 0x10", 3, kTim1Up, 0x10, exc::SysTick, 0x00, true},
        PreemptCase{"g4: 0x10 not over 0x10", 3, kTim1Up, 0x10, kTim1Cc, 0x10, false},
        PreemptCase{"g4: lower value only", 3, kTim1Up, 0x10, kTim2, 0x30, false},
        PreemptCase{"g4: 0x80 over 0x90", 3, kTim2, 0x90, kExti0, 0x80, true},
        // Group 1 (PRIGROUP 6): only the top bit pre-empts, three bits order.
        PreemptCase{"g1: same group 0 (SysTick vs TIM1_UP)", 6, kTim1Up, 0x10, exc::SysTick, 0x00, false},
        PreemptCase{"g1: group 0 over group 1 (tick over RTC)", 6, kRtc, 0x80, exc::SysTick, 0x00, true},
        PreemptCase{"g1: EXTI0 and TIM2 share group 1", 6, kTim2, 0x90, kExti0, 0x80, false},
        PreemptCase{"g1: group 1 never over group 0", 6, exc::SysTick, 0x00, kRtc, 0x80, false},
        // Fixed priorities beat every configurable one; NMI beats HardFault.
        PreemptCase{"NMI over HardFault", 3, exc::HardFault, 0, exc::Nmi, 0, true},
        PreemptCase{"nothing configurable over HardFault", 3, exc::HardFault, 0, exc::SysTick, 0x00, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NvicOrder, PendingOnesRunByPriorityThenSubPriorityThenNumber) {
  // The timer programs: all at pre-emption level 0 under group 1.
  Nvic nvic;
  nvic.set_prigroup(6);
  enable_with(nvic, kTim2, 0x30);
  enable_with(nvic, kTim1Cc, 0x20);
  enable_with(nvic, kTim1Up, 0x10);
  enable_with(nvic, exc::SysTick, 0x00);
  for (int e : {kTim2, kTim1Cc, kTim1Up, exc::SysTick}) nvic.set_pending(e, true);
  EXPECT_EQ(service_order(nvic), (std::vector<int>{exc::SysTick, kTim1Up, kTim1Cc, kTim2}));

  // Equal priorities: the lower exception number first (EXTI0 before TIM2).
  enable_with(nvic, kExti0, 0x80);
  enable_with(nvic, kTim2, 0x80);
  nvic.set_pending(kTim2, true);
  nvic.set_pending(kExti0, true);
  EXPECT_EQ(service_order(nvic), (std::vector<int>{kExti0, kTim2}));
}

// highest_pending() is kept between calls: against the plain search over
// every exception, through random pending, clearing (of the highest one and
// of others), enabling, priority changes and activation.
TEST(NvicOrder, HighestPendingFollowsEveryChange) {
  Nvic nvic;
  auto plain_highest = [&] {
    int best = 0;
    for (int e = 1; e < kExceptionCount; ++e) {
      if (!nvic.pending(e) || (e >= exc::FirstIrq && !nvic.enabled(e - exc::FirstIrq))) continue;
      if (best == 0 || nvic.priority(e) < nvic.priority(best)) best = e;
    }
    return best;
  };
  const int kChosen[] = {exc::Nmi, exc::SVCall, exc::PendSV, exc::SysTick, kRtc, kExti0, kTim1Up, kTim1Cc, kTim2};
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int n = 0; n < 20'000; ++n) {
    const int e = kChosen[next() % std::size(kChosen)];
    switch (next() % 6) {
      case 0:
      case 1: nvic.set_pending(e, true); break;
      case 2: nvic.set_pending(e, false); break;
      case 3: nvic.set_pending(nvic.highest_pending(), false); break;
      case 4:
        if (e >= exc::FirstIrq) nvic.set_enabled(e - exc::FirstIrq, next() % 2 == 0);
        else nvic.set_priority(e, static_cast<std::uint8_t>(next() % 4 * 0x40));
        break;
      default:
        if (const int h = nvic.highest_pending(); h != 0 && !nvic.active(h)) {
          nvic.activate(h);
          nvic.deactivate(h);
        }
        break;
    }
    ASSERT_EQ(nvic.highest_pending(), plain_highest()) << "step " << n;
  }
}

TEST(NvicOrder, OnReturnAPendingOneRunsOnlyIfItBeatsTheContextReturnedTo) {
  // one_shot_delay under group 1: EXTI0 handler (group 1) pre-empted by the
  // tick (group 0); TIM2 (group 1) pends meanwhile. Returning from the tick
  // goes back to EXTI0, not to TIM2; returning from EXTI0 tail-chains TIM2.
  Nvic nvic;
  nvic.set_prigroup(6);
  enable_with(nvic, exc::SysTick, 0x00);
  enable_with(nvic, kExti0, 0x80);
  enable_with(nvic, kTim2, 0x90);
  nvic.set_pending(kExti0, true);
  nvic.activate(kExti0);
  nvic.set_pending(exc::SysTick, true);
  ASSERT_EQ(nvic.exception_to_take(nvic.execution_priority({})), exc::SysTick);
  nvic.activate(exc::SysTick);
  nvic.set_pending(kTim2, true);
  EXPECT_EQ(nvic.current(), exc::SysTick);
  nvic.deactivate(exc::SysTick);
  EXPECT_EQ(nvic.current(), kExti0);
  EXPECT_EQ(nvic.exception_to_take(nvic.execution_priority({})), 0);
  nvic.deactivate(kExti0);
  EXPECT_EQ(nvic.exception_to_take(nvic.execution_priority({})), kTim2);
}

// Three nested; the middle one leaves first: the others keep their order,
// and the execution priority is the best of those still active.
TEST(NvicOrder, LeavingOutOfOrderKeepsTheRestNested) {
  Nvic nvic;
  enable_with(nvic, kTim2, 0x80);
  enable_with(nvic, kExti0, 0x40);
  enable_with(nvic, exc::SysTick, 0x20);
  for (int e : {kTim2, kExti0, exc::SysTick}) {
    nvic.set_pending(e, true);
    nvic.activate(e);
  }
  ASSERT_EQ(nvic.nesting_depth(), 3);
  nvic.deactivate(kExti0);
  EXPECT_FALSE(nvic.active(kExti0));
  EXPECT_EQ(nvic.nesting_depth(), 2);
  EXPECT_EQ(nvic.current(), exc::SysTick);
  EXPECT_EQ(nvic.active_priority(), 0x20);
  nvic.deactivate(exc::SysTick);
  EXPECT_EQ(nvic.current(), kTim2);
  EXPECT_EQ(nvic.active_priority(), 0x80);
  nvic.deactivate(kTim2);
  EXPECT_EQ(nvic.current(), 0);
  EXPECT_EQ(nvic.active_priority(), kNoPriority);
}

TEST(NvicMasks, PrimaskBasepriFaultmask) {
  Nvic nvic;
  nvic.set_prigroup(3);
  enable_with(nvic, kTim1Up, 0x30);
  enable_with(nvic, kTim2, 0x50);
  nvic.set_pending(kTim1Up, true);
  nvic.set_pending(kTim2, true);
  auto taken = [&](PriorityMasks m) { return nvic.exception_to_take(nvic.execution_priority(m)); };
  EXPECT_EQ(taken({}), kTim1Up);
  EXPECT_EQ(taken({.primask = true}), 0);
  EXPECT_EQ(taken({.basepri = 0x30}), 0) << "BASEPRI masks its own level";
  EXPECT_EQ(taken({.basepri = 0x40}), kTim1Up);
  EXPECT_EQ(taken({.basepri = 0x4F}), kTim1Up) << "only the implemented bits of BASEPRI count";
  EXPECT_EQ(taken({.basepri = 0x0F}), kTim1Up) << "BASEPRI with no implemented bit set masks nothing";
  nvic.set_pending(exc::Nmi, true);
  EXPECT_EQ(taken({.faultmask = true}), exc::Nmi);
  nvic.set_pending(exc::Nmi, false);
  nvic.set_pending(exc::HardFault, true);
  EXPECT_EQ(taken({.primask = true}), exc::HardFault);
  EXPECT_EQ(taken({.faultmask = true}), 0);
  // Under group 1 BASEPRI works on group priority: 0x90 masks group 1 only.
  Nvic g1;
  g1.set_prigroup(6);
  enable_with(g1, kTim2, 0xC0);
  enable_with(g1, kTim1Up, 0x70);
  g1.set_pending(kTim2, true);
  EXPECT_EQ(g1.exception_to_take(g1.execution_priority({.basepri = 0x90})), 0);
  g1.set_pending(kTim1Up, true);
  EXPECT_EQ(g1.exception_to_take(g1.execution_priority({.basepri = 0x90})), kTim1Up);
}

TEST(NvicLines, LevelsPendAndRependWhileHigh) {
  Nvic nvic;
  enable_with(nvic, kTim2, 0x00);
  nvic.set_irq_level(28, true);
  EXPECT_TRUE(nvic.pending(kTim2));
  nvic.activate(kTim2);
  EXPECT_FALSE(nvic.pending(kTim2));
  nvic.deactivate(kTim2);
  EXPECT_TRUE(nvic.pending(kTim2)) << "line still high on return";
  nvic.set_pending(kTim2, false);
  EXPECT_TRUE(nvic.pending(kTim2)) << "clearing cannot win against a high line";
  nvic.activate(kTim2);
  nvic.set_irq_level(28, false);  // the handler clears the flag
  nvic.deactivate(kTim2);
  EXPECT_FALSE(nvic.pending(kTim2));
  // A pulse latches: pending stays after the line falls.
  nvic.set_irq_level(28, true);
  nvic.set_irq_level(28, false);
  EXPECT_TRUE(nvic.pending(kTim2));
  // A pending but disabled interrupt is not taken and not VECTPENDING.
  nvic.set_enabled(28, false);
  EXPECT_EQ(nvic.highest_pending(), 0);
}

TEST(NvicFaults, EscalationToHardFaultAndLockup) {
  Nvic nvic;
  nvic.set_prigroup(3);
  EXPECT_EQ(nvic.fault_target(exc::BusFault, kNoPriority), exc::HardFault) << "handler not enabled";
  nvic.set_fault_enabled(exc::BusFault, true);
  nvic.set_priority(exc::BusFault, 0x20);
  EXPECT_EQ(nvic.fault_target(exc::BusFault, kNoPriority), exc::BusFault);
  EXPECT_EQ(nvic.fault_target(exc::BusFault, 0x20), exc::HardFault) << "cannot pre-empt its own level";
  EXPECT_EQ(nvic.fault_target(exc::UsageFault, 0x00), exc::HardFault);
  EXPECT_EQ(nvic.fault_target(exc::HardFault, -1), 0) << "a fault inside HardFault locks up";
}

// Offsets from 0xE000E100.
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200, kIpr = 0x300;

TEST(NvicRegisters, SetClearBanksAndPriorityBytes) {
  Nvic nvic;
  Diagnostics diagnostics;
  NvicRegisters regs{nvic, diagnostics};
  regs.write(kIser, 1u << 25 | 1u << 28, 4);
  regs.write(kIser + 4, 1u << 10, 4);  // IRQ 42, the last one
  EXPECT_TRUE(nvic.enabled(25));
  EXPECT_TRUE(nvic.enabled(42));
  EXPECT_EQ(regs.read(kIser, 4), 1u << 25 | 1u << 28);
  EXPECT_EQ(regs.read(kIcer + 4, 4), 1u << 10);
  regs.write(kIser + 4, 0xFFFFFFFF, 4);
  EXPECT_EQ(regs.read(kIser + 4, 4), 0x7FFu) << "only 43 interrupts exist";
  regs.write(kIcer, 1u << 28, 4);
  EXPECT_FALSE(nvic.enabled(28));
  EXPECT_TRUE(nvic.enabled(25));

  regs.write(kIspr, 1u << 3, 4);
  EXPECT_TRUE(nvic.pending(exc::FirstIrq + 3));
  EXPECT_EQ(regs.read(kIcpr, 4), 1u << 3);
  regs.write(kIcpr, 1u << 3, 4);
  EXPECT_FALSE(nvic.pending(exc::FirstIrq + 3));

  nvic.set_pending(kTim1Up, true);
  nvic.activate(kTim1Up);
  EXPECT_EQ(regs.read(kIabr, 4), 1u << 25);
  regs.write(kIabr, 0, 4);
  EXPECT_EQ(regs.read(kIabr, 4), 1u << 25) << "IABR is read-only";

  // Priority bytes keep only their upper four bits; byte and word access.
  regs.write(kIpr + 25, 0x1F, 1);
  EXPECT_EQ(nvic.priority(kTim1Up), 0x10);
  regs.write(kIpr + 24, 0xFFEEDDCC, 4);  // IRQs 24..27
  EXPECT_EQ(regs.read(kIpr + 24, 4), 0xF0E0D0C0u);
  EXPECT_EQ(regs.read(kIpr + 27, 1), 0xF0u);
  regs.write(kIpr + 40, 0xAABBCCDD, 4);  // IRQs 40..43: 43 does not exist
  EXPECT_EQ(regs.read(kIpr + 40, 4), 0x00B0C0D0u);
  // A byte write to the set bank touches only its lane.
  regs.write(kIser + 3, 0x10, 1);  // bit 28
  EXPECT_TRUE(nvic.enabled(28));
}

}  // namespace
}  // namespace vboard
