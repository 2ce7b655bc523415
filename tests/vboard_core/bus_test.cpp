// The bus: routing, clock gates, unmodelled ranges, bus faults, bit-band.
#include "bus/bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "bus/bitband.h"
#include "common/diagnostics.h"
#include "core_fakes.h"

namespace vboard {
namespace {

struct BusFixture : ::testing::Test {
  Diagnostics diagnostics;
  Bus bus{diagnostics};
  test::FakeBlock gpioa{"GPIOA"};
  test::FakeGate gate;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x5000);

  void SetUp() override {
    bus.map(0x40010800, 0x400, gpioa, &gate);
    bus.mark_unmodelled(0x40000000, 0x24000, "APB1/APB2/AHB peripheral");
    bus.attach_memory(0x20000000, 0x5000, ram.data());
  }
  std::vector<std::string> messages(Diagnostics::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& r : diagnostics.reports()) {
      if (r.kind == kind) out.push_back(r.message);
    }
    return out;
  }
};

TEST_F(BusFixture, ClosedClockGateIgnoresWritesReadsZeroAndIsReported) {
  gpioa.reg(0x0C) = 0x1234;
  EXPECT_TRUE(bus.write(0x4001080C, 0xFF00, 4));
  EXPECT_EQ(bus.read(0x4001080C, 4), 0u);
  EXPECT_TRUE(gpioa.log.empty()) << "the device saw nothing";
  EXPECT_EQ(gpioa.reg(0x0C), 0x1234u);
  const auto reports = messages(Diagnostics::Kind::ClockOff);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("GPIOA offset 0x0C"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("GPIOA offset 0x0C"), std::string::npos) << reports[1];

  gate.on = true;
  EXPECT_TRUE(bus.write(0x4001080C, 0xFF00, 2));
  EXPECT_EQ(bus.read(0x4001080C, 4), 0xFF00u);
  ASSERT_EQ(gpioa.log.size(), 2u);
  EXPECT_EQ(gpioa.log[0].offset, 0x0Cu);
  EXPECT_EQ(gpioa.log[0].size, 2u) << "access size is passed on";
}

TEST_F(BusFixture, UnmodelledReadsZeroAndNothingIsABusFault) {
  gate.on = true;
  EXPECT_EQ(bus.read(0x40012C00, 4), 0u);  // TIM1 has no model here
  EXPECT_TRUE(bus.write(0x40012C00, 1, 4));
  EXPECT_EQ(messages(Diagnostics::Kind::Unmodelled).size(), 2u);
  // A device inside an unmodelled range wins.
  EXPECT_EQ(bus.read(0x40010800, 4), 0u);
  EXPECT_EQ(messages(Diagnostics::Kind::Unmodelled).size(), 2u);
  // Outside every range.
  EXPECT_FALSE(bus.read(0x40030000, 4).has_value());
  EXPECT_FALSE(bus.write(0x5FFFFFFC, 0, 4));
  // The same report is kept once.
  bus.read(0x40012C00, 4);
  EXPECT_EQ(messages(Diagnostics::Kind::Unmodelled).size(), 2u);
}

// Each access reaches the block that owns its address whatever was accessed
// before it: the edges of a block, a neighbour, the unmodelled range around
// them, and for two blocks that overlap, the one mapped first.
TEST_F(BusFixture, AccessesRouteByAddressWhateverCameBefore) {
  gate.on = true;
  test::FakeBlock gpiob{"GPIOB"}, first{"FIRST"}, second{"SECOND"};
  bus.map(0x40010C00, 0x400, gpiob);
  bus.map(0x40020000, 0x400, first);
  bus.map(0x40020200, 0x400, second);  // its lower half lies inside FIRST
  struct Case {
    std::uint32_t address;
    test::FakeBlock* block;  // null: the unmodelled range
    std::uint32_t offset;
  };
  const Case cases[] = {
      {0x40010800, &gpioa, 0x000}, {0x40010BFC, &gpioa, 0x3FC}, {0x40010C00, &gpiob, 0x000},
      {0x40010BFC, &gpioa, 0x3FC}, {0x40011000, nullptr, 0},    {0x40010804, &gpioa, 0x004},
      {0x40020400, &second, 0x200}, {0x40020200, &first, 0x200}, {0x40020500, &second, 0x300},
      {0x40020300, &first, 0x300}, {0x40010FFC, &gpiob, 0x3FC}, {0x4001080C, &gpioa, 0x00C},
  };
  std::size_t unmodelled = 0;
  for (const Case& c : cases) {
    for (test::FakeBlock* b : {&gpioa, &gpiob, &first, &second}) b->log.clear();
    bus.write(c.address, 0, 4);
    bus.read(c.address, 4);
    for (test::FakeBlock* b : {&gpioa, &gpiob, &first, &second}) {
      if (b != c.block) {
        EXPECT_TRUE(b->log.empty()) << std::hex << c.address << " reached " << b->name();
        continue;
      }
      ASSERT_EQ(b->log.size(), 2u) << std::hex << c.address;
      EXPECT_EQ(b->log[0].offset, c.offset) << std::hex << c.address;
    }
    if (!c.block) {
      EXPECT_EQ(messages(Diagnostics::Kind::Unmodelled).size(), unmodelled += 2) << std::hex << c.address;
    }
  }
}

TEST(Bitband, AliasAddressesMapToWordAndBit) {
  struct Case {
    std::uint32_t alias;
    BitbandTarget target;
  };
  for (Case c : {Case{0x22000000, {0x20000000, 0}}, Case{0x2200007C, {0x20000000, 31}},
                 Case{0x22000080, {0x20000004, 0}}, Case{0x23FFFFFC, {0x200FFFFC, 31}},
                 Case{0x42000000, {0x40000000, 0}}, Case{0x42210184, {0x4001080C, 1}},
                 Case{0x43FFFFFC, {0x400FFFFC, 31}}}) {
    EXPECT_EQ(bitband_target(c.alias), c.target) << std::hex << c.alias;
  }
  EXPECT_FALSE(bitband_target(0x21FFFFFC).has_value());
  EXPECT_FALSE(bitband_target(0x24000000).has_value());
  EXPECT_FALSE(bitband_target(0x44000000).has_value());
}

TEST_F(BusFixture, BitbandReadModifyWritesRam) {
  ram[4] = 0x81;  // word 0x20000004 = 0x00000081
  EXPECT_EQ(bus.read(0x22000080, 4), 1u);                // bit 0
  EXPECT_EQ(bus.read(0x22000084, 4), 0u);                // bit 1
  EXPECT_EQ(bus.read(0x2200009C, 4), 1u);                // bit 7
  EXPECT_TRUE(bus.write(0x22000084, 0xFFFFFFFE, 4));     // only bit 0 of the value counts: clear
  EXPECT_EQ(ram[4], 0x81);
  EXPECT_TRUE(bus.write(0x220000FC, 1, 4));              // bit 31
  EXPECT_EQ(ram[7], 0x80);
  EXPECT_TRUE(bus.write(0x22000080, 0, 1));              // byte store to the alias
  EXPECT_EQ(ram[4], 0x80);
}

TEST_F(BusFixture, BitbandReadModifyWritesARegisterWord) {
  gate.on = true;
  gpioa.reg(0x0C) = 0xF0F0;
  // ODR bit 1 of GPIOA: 0x42000000 + (0x1080C * 32) + 1 * 4.
  EXPECT_TRUE(bus.write(0x42210184, 1, 4));
  EXPECT_EQ(gpioa.reg(0x0C), 0xF0F2u);
  ASSERT_EQ(gpioa.log.size(), 2u);
  EXPECT_FALSE(gpioa.log[0].write);
  EXPECT_TRUE(gpioa.log[1].write);
  EXPECT_EQ(gpioa.log[1].size, 4u) << "the whole word is written back";
  EXPECT_EQ(bus.read(0x422101B0, 4), 1u);  // bit 12
  EXPECT_EQ(bus.read(0x422101A0, 4), 0u);  // bit 8
  // The target hits nothing: fault.
  EXPECT_FALSE(bus.read(0x42600000, 4).has_value());  // 0x40030000
  // A clock-off target is reported like a direct access.
  gate.on = false;
  EXPECT_EQ(bus.read(0x42210184, 4), 0u);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::ClockOff));
}

TEST_F(BusFixture, TimeDependenceFollowsTheTargetRegister) {
  gpioa.time_dependent_offset = 0x24;
  gpioa.reg(0x24) = 0x8;
  gpioa.reg(0x20) = 0x5;
  ram[0x10] = 0x7;
  // The core's read says the same as read_depends_on_time() and reads what
  // read() reads, through every way an address decodes.
  struct Case {
    const char* what;
    std::uint32_t address;
    bool clocked;
    bool depends;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"time-dependent register", 0x40010824, true, true, 0x8},
      {"other register of the block", 0x40010820, true, false, 0x5},
      {"bit-band alias of the time-dependent register", 0x42000000 + 0x10824 * 32 + 4 * 3, true, true, 1},
      {"RAM", 0x20000010, true, false, 0x7},
      {"an unclocked block reads a constant 0", 0x40010824, false, false, 0},
      {"unmodelled range", 0x40012C00, true, false, 0},
      {"no device", 0x40030000, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    gate.on = c.clocked;
    EXPECT_EQ(bus.read_depends_on_time(c.address), c.depends) << c.what;
    bool depends = !c.depends;
    EXPECT_EQ(bus.read(c.address, 4, depends), c.value) << c.what;
    EXPECT_EQ(depends, c.depends) << c.what;
  }
}

}  // namespace
}  // namespace vboard
