// AFIO's debug port: PA13-PA15, PB3 and PB4 are debug inputs with their own
// pulls until MAPR SWJ_CFG releases them; then the port's configuration drives
// them. Each SWJ_CFG value releases its own set.
#include "periph/afio.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "periph/gpio.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

constexpr std::uint32_t kMapr = 0x04, kCrl = 0x00, kCrh = 0x04, kOdr = 0x0C, kIdr = 0x08;
constexpr PinLevel H = PinLevel::High, L = PinLevel::Low, Z = PinLevel::Floating;

struct DebugPortTest : ::testing::Test {
  Scheduler scheduler;
  Diagnostics diagnostics;
  GpioPort port_a{0, scheduler, diagnostics};
  GpioPort port_b{1, scheduler, diagnostics};
  Afio afio{diagnostics};

  DebugPortTest() { afio.connect_debug_pins(port_a, port_b); }

  // Every debug pin a push-pull output at the level its pull would NOT give,
  // so a released pin is told apart from a held one.
  void drive_opposite_levels() {
    port_a.write(kCrh, 0x1114'4444, 4);  // PA13..PA15 outputs
    port_a.write(kOdr, 1u << 14, 4);     // PA13 low, PA14 high, PA15 low
    port_b.write(kCrl, 0x4441'1444, 4);  // PB3, PB4 outputs
    port_b.write(kOdr, 1u << 3, 4);      // PB3 high, PB4 low
  }
  std::array<PinLevel, 5> levels() const {
    return {port_a.level(13), port_a.level(14), port_a.level(15), port_b.level(3), port_b.level(4)};
  }
};

TEST_F(DebugPortTest, HeldAfterResetWithTheirOwnPulls) {
  drive_opposite_levels();
  EXPECT_EQ(levels(), (std::array<PinLevel, 5>{H, L, H, Z, H})) << "SWDIO up, SWCLK down, JTDI up, JTDO open, NJTRST up";
  EXPECT_EQ(port_a.read(kIdr, 4) & 0xE000, 0xA000u) << "IDR reads the debug pulls";
  // Configuring a held pin as an output is reported, naming each held pin
  // so configured and no other; released, the same writes are not.
  auto held_outputs = [&] {
    std::vector<std::string> pins;
    for (const auto& r : diagnostics.reports())
      if (r.message.find("while the debug port holds it") != std::string::npos)
        pins.push_back(r.message.substr(0, r.message.find(':')));
    return pins;
  };
  EXPECT_EQ(held_outputs(), (std::vector<std::string>{"PA13", "PA14", "PA15", "PB3", "PB4"}));
  afio.write(kMapr, 4u << 24, 4);
  drive_opposite_levels();
  EXPECT_EQ(held_outputs().size(), 5u);
}

struct SwjCase {
  const char* name;
  std::uint32_t swj_cfg;
  std::array<PinLevel, 5> levels;  // PA13, PA14, PA15, PB3, PB4
};

void PrintTo(const SwjCase& c, std::ostream* os) { *os << c.name; }

class SwjRelease : public DebugPortTest, public ::testing::WithParamInterface<SwjCase> {};

TEST_P(SwjRelease, ReleasesItsPinsToThePort) {
  const SwjCase& c = GetParam();
  drive_opposite_levels();
  afio.write(kMapr, c.swj_cfg << 24, 4);
  EXPECT_EQ(levels(), c.levels);
  EXPECT_EQ(afio.read(kMapr, 4), 0u) << "SWJ_CFG is write-only";
  afio.reset();
  EXPECT_EQ(levels(), (std::array<PinLevel, 5>{H, L, H, Z, H})) << "a reset gives them back to the debug port";
}

INSTANTIATE_TEST_SUITE_P(
    Values, SwjRelease,
    ::testing::Values(SwjCase{"full_swj", 0, {H, L, H, Z, H}}, SwjCase{"without_njtrst", 1, {H, L, H, Z, L}},
                      SwjCase{"sw_dp_only", 2, {H, L, L, H, L}}, SwjCase{"all_released", 4, {L, H, L, H, L}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugPortTest, ReservedValueIsReportedAndChangesNothing) {
  afio.write(kMapr, 4u << 24, 4);
  drive_opposite_levels();
  afio.write(kMapr + 3, 3, 1);  // SWJ_CFG = 011 through a byte write
  EXPECT_EQ(levels(), (std::array<PinLevel, 5>{L, H, L, H, L}));
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));
  afio.write(kMapr, 1u << 8, 2);  // a timer remap through the lower half leaves SWJ_CFG alone
  EXPECT_EQ(afio.swj_config(), 4u);
  EXPECT_EQ(levels(), (std::array<PinLevel, 5>{L, H, L, H, L}));
  afio.write(kMapr, afio.read(kMapr, 4), 4);  // read-modify-write: SWJ_CFG reads 0, so it is written 0
  EXPECT_EQ(levels(), (std::array<PinLevel, 5>{H, L, H, Z, H}));
}

TEST_F(DebugPortTest, PortResetKeepsTheHold) {
  afio.write(kMapr, 2u << 24, 4);
  port_a.reset();
  port_b.reset();
  EXPECT_TRUE(port_a.held_by_debug_port(13));
  EXPECT_FALSE(port_a.held_by_debug_port(15));
  EXPECT_FALSE(port_b.held_by_debug_port(4));
}

}  // namespace
}  // namespace vboard
