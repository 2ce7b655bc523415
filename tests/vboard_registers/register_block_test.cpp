// The shared register block on a small block of its own: each access type of
// a row, byte lanes, refused writes, live registers and what is reported.
#include "bus/register_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/diagnostics.h"

namespace vboard {
namespace {

// Drives RegisterBlock with a five-row table and a derived class that overrides its hooks, so the
// rules are checked apart from any real peripheral. A write is first offered to accept_write; if
// it goes through, on_write receives the register's value before and after it, and the tests
// inspect that record in updates. Reads are counted by on_read, and the live row takes its value
// from count instead of stored bits. Each fixture test starts with a fresh block and an empty
// report list, but the steps inside a test build on one another.
constexpr RegisterRow kRows[] = {
    {.name = "MIXED", .offset = 0x00, .reset = 0x0000'00F0, .writable = 0x0000'000F, .clear_on_0 = 0x0000'00F0,
     .clear_on_1 = 0x0000'0F00, .set_on_1 = 0x0000'F000, .read_only = 0x000F'0000, .write_only = 0x00F0'0000},
    {.name = "WORD", .offset = 0x04, .writable = 0xFFFF'FFFF, .flags = kWordOnly},
    {.name = "ID", .offset = 0x08, .reset = 0x1234'5678, .read_only = 0xFFFF'FFFF},
    {.name = "COUNT", .offset = 0x0C, .read_only = 0xFFFF, .flags = kLive | kTimeDependent | kWriteClears},
    {.name = "KEYED", .offset = 0x10, .writable = 0xFF},
};

// Records what the hooks see; KEYED takes writes only with 0xA5 in bits 15:8.
class TestBlock final : public RegisterBlock {
 public:
  // The base address makes reports carry absolute addresses: offset 0x14 appears as 0x40000014.
  explicit TestBlock(Diagnostics& d) : RegisterBlock("TEST", kRows, d) { mapped_at(0x40000000); }
  void reset() override { reset_registers(); }
  void hardware_sets(std::uint32_t offset, std::uint32_t bits) { set_bits(offset, bits); }
  std::uint32_t count = 7;
  std::vector<RegisterUpdate> updates;
  int reads = 0;

 private:
  std::uint32_t live_value(const RegisterRow&) const override { return count; }
  void on_read(const RegisterRow&) override { ++reads; }
  bool accept_write(const RegisterRow& reg, const RegisterWrite& access) override {
    // The key bits lie outside KEYED's writable mask, so they are checked here but not stored:
    // writing 0xA5FF reads back as 0xFF.
    return reg.offset != 0x10 || ((access.value >> 8) & 0xFF) == 0xA5;
  }
  void on_write(const RegisterRow& reg, const RegisterUpdate& update) override {
    // COUNT reads come from count, so the result of a write must be copied back here; without
    // this, a cleared COUNT would still read 7.
    if (reg.offset == 0x0C) count = update.after;
    updates.push_back(update);
  }
};

struct RegisterBlockTest : ::testing::Test {
  // Must stay declared before block, which is constructed with a reference to it.
  Diagnostics diagnostics;
  TestBlock block{diagnostics};
};

TEST_F(RegisterBlockTest, EachAccessTypeOfARow) {
  // set_bits goes around the write rules: 0x000F'0F00 is added to the reset value 0xF0, giving
  // 0x000F'0FF0.
  block.hardware_sets(0x00, 0x000F'0F00);  // read-only and write-1-to-clear bits set by hardware
  ASSERT_EQ(block.read(0x00, 4), 0x000F'0FF0u);
  struct Step {
    std::uint32_t value, expected;
    const char* what;
  };
  // Each step starts from the previous result, so the order matters. In the second, 0x0F00 written
  // over 0x000F'FFFA leaves only the read-only bits and the set-on-1 bits, 0x000F'F000.
  const Step steps[] = {
      {0x00F0'F0FA, 0x000F'FFFA, "writable stored, 1 sets, 1 clears nothing of rc_w0, write-only and read-only kept"},
      {0x0000'0F00, 0x000F'F000, "writing 0 clears rc_w0 and the writable bits, 1 clears rc_w1, 0 leaves set bits"},
      {0xFFFF'FFFF, 0x000F'F00F, "read-only bits never change"},
  };
  for (const Step& s : steps) {
    block.write(0x00, s.value, 4);
    EXPECT_EQ(block.read(0x00, 4), s.expected) << s.what;
  }
  EXPECT_EQ(block.updates.back().access.value & 0x00F0'0000, 0x00F0'0000u) << "the hook sees write-only bits";
  EXPECT_TRUE(diagnostics.reports().empty());
}

TEST_F(RegisterBlockTest, ByteAndHalfwordAccessesTouchTheirLanesOnly) {
  block.write(0x10, 0xA5FF, 2);  // KEYED through its low half
  EXPECT_EQ(block.read(0x10, 4), 0xFFu);
  // Writing 0 clears the 0xF0 that MIXED holds after reset, so the exact values below show only
  // what the byte write adds.
  block.write(0x00, 0x0, 4);
  block.write(0x01, 0xF0, 1);  // MIXED lane 1: set-on-1 bits 15:12
  EXPECT_EQ(block.read(0x00, 4), 0x0000'F000u);
  EXPECT_EQ(block.read(0x01, 1), 0xF0u);
  EXPECT_EQ(block.read(0x02, 2), 0x0000u);
  block.write(0x00, 0x00, 1);  // lane 0 only: the set bits in lane 1 stay
  EXPECT_EQ(block.read(0x00, 4), 0x0000'F000u);
}

TEST_F(RegisterBlockTest, RefusedWordOnlyAndReadOnlyWritesChangeNothing) {
  struct Case {
    std::uint32_t offset, value;
    unsigned size;
    Diagnostics::Kind kind;
    bool reported;
  };
  const Case cases[] = {
      {0x10, 0x00FF, 4, Diagnostics::Kind::Warning, false},       // KEYED without its key: the hook's call
      {0x04, 0xFF, 1, Diagnostics::Kind::Unmodelled, true},        // byte write to a word-only register
      {0x08, 0, 4, Diagnostics::Kind::Warning, true},              // write to a read-only register
      {0x14, 1, 4, Diagnostics::Kind::Unmodelled, true},           // past the last row
      {0x1000, 1, 4, Diagnostics::Kind::Unmodelled, true},         // far past it
  };
  // A new block and report list for each case keep one case's updates and reports out of the next.
  for (const Case& c : cases) {
    Diagnostics d;
    TestBlock b{d};
    // Rounding down to the word lets a narrow write be compared through the whole register
    // containing it.
    const std::uint32_t before = b.read(c.offset & ~3u, 4);
    b.write(c.offset, c.value, c.size);
    EXPECT_EQ(b.read(c.offset & ~3u, 4), before) << std::hex << c.offset;
    EXPECT_TRUE(b.updates.empty()) << std::hex << c.offset;
    EXPECT_EQ(!d.reports().empty(), c.reported) << std::hex << c.offset;
    // For the KEYED case, kind is only a filler, since no report is expected.
    if (c.reported) {
      EXPECT_EQ(d.reports().front().kind, c.kind) << d.reports().front().message;
    }
  }
  block.write(0x04, 0x1234'5678, 4);
  EXPECT_EQ(block.read(0x04, 4), 0x1234'5678u) << "word writes to it are fine";
}

TEST_F(RegisterBlockTest, LiveRegistersAskTheModel) {
  EXPECT_EQ(block.read(0x0C, 4), 7u);
  EXPECT_EQ(block.reads, 1);
  // 0x0E lies inside COUNT's word at 0x0C, so the lookup must accept offsets within a register,
  // not just its first byte.
  EXPECT_TRUE(block.read_depends_on_time(0x0E));
  EXPECT_FALSE(block.read_depends_on_time(0x04));
  block.write(0x0C, 0x55, 4);
  ASSERT_EQ(block.updates.size(), 1u);
  // The 7 comes from live_value; the row's own reset value is 0.
  EXPECT_EQ(block.updates[0].before, 7u);
  EXPECT_EQ(block.updates[0].after, 0u) << "a write of any value clears it";
  EXPECT_EQ(block.read(0x0C, 4), 0u);
}

TEST_F(RegisterBlockTest, ReservedReadsAreReportedAndResetRestores) {
  EXPECT_EQ(block.read(0x14, 4), 0u);
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_EQ(diagnostics.reports()[0].kind, Diagnostics::Kind::Unmodelled);
  EXPECT_NE(diagnostics.reports()[0].message.find("0x40000014"), std::string::npos) << diagnostics.reports()[0].message;
  // This turns 0xF0 into 0xF00F, so reset has to bring back cleared bits as well as drop set ones.
  block.write(0x00, 0x0000'F00F, 4);
  block.write(0x04, 0xFFFF'FFFF, 4);
  block.reset();
  EXPECT_EQ(block.read(0x00, 4), 0x0000'00F0u);
  EXPECT_EQ(block.read(0x04, 4), 0u);
  EXPECT_EQ(block.read(0x08, 4), 0x1234'5678u);
}

TEST(RegisterBlockTable, RepeatedOrMisalignedOffsetsAreRejected) {
  static constexpr RegisterRow kRepeated[] = {{.name = "A", .offset = 0x0}, {.name = "B", .offset = 0x0}};
  static constexpr RegisterRow kMisaligned[] = {{.name = "A", .offset = 0x2}};
  struct Plain final : RegisterBlock {
    Plain(std::span<const RegisterRow> rows, Diagnostics& d) : RegisterBlock("PLAIN", rows, d) {}
  };
  Diagnostics d;
  // Both offsets are aligned, so only the repetition can cause the throw, which happens during
  // construction.
  EXPECT_THROW(Plain(kRepeated, d), std::logic_error);
  // With a single row, nothing can repeat, so only the alignment of 0x2 is tested.
  EXPECT_THROW(Plain(kMisaligned, d), std::logic_error);
}

}  // namespace
}  // namespace vboard
