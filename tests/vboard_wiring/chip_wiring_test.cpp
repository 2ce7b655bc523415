// The wiring table and the chip built from it: on a table of probe blocks,
// that mapping, gating, reset bits, reset domains and interrupt outputs follow
// the rows; on the chip's own table, that every row is consistent and takes
// effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board/chip.h"
#include "bus/register_block.h"
#include "periph/rcc_registers.h"

namespace vboard {
namespace {

// Looks for a report of this kind whose message contains the text, so a test names only the block
// and does not depend on the full wording.
bool reported(const Diagnostics& d, Diagnostics::Kind kind, const std::string& text) {
  return std::any_of(d.reports().begin(), d.reports().end(),
                     [&](const auto& r) { return r.kind == kind && r.message.find(text) != std::string::npos; });
}

// A block that counts the resets reaching it and has one interrupt output, "irq".
// Its register at offset 0 reads 0x5A.
class Probe final : public PeripheralModel {
 public:
  // Only a view of the name is kept, so the characters must outlive the probe. The names in the
  // tables here are string literals.
  explicit Probe(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t, unsigned) override { return 0x5A; }
  void write(std::uint32_t, std::uint32_t, unsigned) override {}
  void reset() override { ++resets; }
  void reset_interface() override { ++interface_resets; }
  // Any name but "irq" gives null. The test with an "update" output depends on this to make the
  // assembly fail.
  InterruptOutput* interrupt_output(std::string_view name) override { return name == "irq" ? &irq : nullptr; }

  // The two kinds of reset are counted apart, so a test can tell a full reset from one that
  // reached only the bus interface.
  int resets = 0, interface_resets = 0;
  InterruptOutput irq;

 private:
  std::string_view name_;
};

PeripheralModel& make_probe(ModelContext& c) { return c.make<Probe>(c.row.name); }

constexpr RccBit kWwdgBit{PeripheralBus::Apb1, 11}, kBkpBit{PeripheralBus::Apb1, 27}, kSpi1Bit{PeripheralBus::Apb2, 12};
constexpr std::uint32_t kSys = 0x40002C00, kBackup = 0x40006C00, kFree = 0x40013000, kAbsent = 0x40013800;

// Each probe row differs in one respect: SYS has a gate and a reset bit, BACKUP has the same in
// the backup domain, FREE has a reset bit but no gate, and ABSENT has no model. The PWR and RCC
// rows return the models the context already holds, because the tests drive the chip through those
// two.
const ChipWiring& probe_wiring() {
  static const ChipWiring kWiring = {
      {"PWR", 0x40007000, 0x400, RccBit{PeripheralBus::Apb1, 28}, std::nullopt, ResetDomain::System, {},
       [](ModelContext& c) -> PeripheralModel& { return c.pwr; }},
      {"RCC", 0x40021000, 0x400, std::nullopt, std::nullopt, ResetDomain::System, {{"global", 5}},
       [](ModelContext& c) -> PeripheralModel& { return c.rcc; }},
      {"SYS", kSys, 0x400, kWwdgBit, kWwdgBit, ResetDomain::System, {{"irq", 7}}, make_probe},
      {"BACKUP", kBackup, 0x400, kBkpBit, kBkpBit, ResetDomain::Backup, {{"irq", 9}}, make_probe},
      {"FREE", kFree, 0x400, std::nullopt, kSpi1Bit, ResetDomain::System, {}, make_probe},
      {"ABSENT", kAbsent, 0x400, std::nullopt, std::nullopt, ResetDomain::System, {{"irq", 11}}, nullptr},
  };
  return kWiring;
}

// GoogleTest builds a new fixture for each test, so every test starts with a freshly assembled
// chip and probe counters at zero.
class ProbeChip : public ::testing::Test {
 protected:
  Probe& probe(std::string_view name) { return chip.models.get<Probe>(name); }
  void rcc_write(std::uint32_t offset, std::uint32_t value) { chip.rcc.write(offset, value, 4); }

  Board::Chip chip{BoardOptions{}, probe_wiring()};
};

TEST_F(ProbeChip, GatedBlockAnswersOnlyWhileItsEnableBitIsSet) {
  EXPECT_EQ(chip.bus.read(kSys, 4), 0u);
  EXPECT_TRUE(reported(chip.diagnostics, Diagnostics::Kind::ClockOff, "SYS"));
  // Bit 11 gives the value 0x800. The same address that just read as 0 must now reach the probe
  // and return 0x5A, so the gate is looked at on each access and not fixed at assembly.
  rcc_write(Rcc::kApb1Enr, 1u << kWwdgBit.bit);
  EXPECT_EQ(chip.bus.read(kSys, 4), 0x5Au);
  EXPECT_EQ(chip.bus.read(kFree, 4), 0x5Au) << "a row without a gate is always clocked";
}

TEST_F(ProbeChip, RowWithoutModelIsReportedAsUnmodelled) {
  EXPECT_EQ(chip.model("ABSENT"), nullptr);
  // The read is at offset 4, not at the base, so the report has to come from the whole mapped
  // range of the row.
  EXPECT_EQ(chip.bus.read(kAbsent + 4, 4), 0u);
  EXPECT_TRUE(reported(chip.diagnostics, Diagnostics::Kind::Unmodelled, "ABSENT"));
}

TEST_F(ProbeChip, ResetBitResetsItsBlockAndOnlyTheInterfaceOfABackupBlock) {
  rcc_write(Rcc::kApb2Rstr, 1u << kSpi1Bit.bit);
  EXPECT_EQ(probe("FREE").resets, 1);
  // Releasing the bit must not count as another reset. The last line of the test checks this,
  // since FREE still has to stand at 1 after this write and both APB1 writes.
  rcc_write(Rcc::kApb2Rstr, 0);
  rcc_write(Rcc::kApb1Rstr, 1u << kWwdgBit.bit);
  EXPECT_EQ(probe("SYS").resets, 1);
  // This write drops bit 11 as it sets bit 27, so it also releases SYS from reset.
  rcc_write(Rcc::kApb1Rstr, 1u << kBkpBit.bit);
  EXPECT_EQ(probe("BACKUP").resets, 0);
  EXPECT_EQ(probe("BACKUP").interface_resets, 1);
  EXPECT_EQ(probe("FREE").resets, 1) << "other bits leave a block alone";
}

TEST_F(ProbeChip, SystemResetSparesTheBackupDomainWhichOnlyItsOwnResetReaches) {
  chip.system_reset(ResetCause::Pin);
  // An exact 1 also means that assembling the chip calls no reset on the probes. If it did, the
  // count here would be 2.
  EXPECT_EQ(probe("SYS").resets, 1);
  EXPECT_EQ(probe("FREE").resets, 1);
  EXPECT_EQ(probe("BACKUP").resets, 0);
  EXPECT_EQ(probe("BACKUP").interface_resets, 1);
  EXPECT_EQ(chip.rcc.read(Rcc::kCsr, 4) & rcc::kPinRstF, rcc::kPinRstF) << "RCC records the cause";

  chip.pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);  // backup-domain writes allowed
  rcc_write(Rcc::kBdcr, rcc::kBdRst);
  // The earlier system reset left this count at 0, so the 1 can only come from the backup-domain
  // reset. SYS staying at 1 shows that this reset does not spread the other way.
  EXPECT_EQ(probe("BACKUP").resets, 1);
  EXPECT_EQ(probe("SYS").resets, 1);
}

TEST_F(ProbeChip, NamedOutputsDriveTheNvicInputsOfTheirRows) {
  Nvic& nvic = chip.cpu.nvic();
  // One line is raised at a time and the other is checked to be still low, so outputs wired to
  // each other's inputs would be caught. Lowering SYS afterwards shows that the input follows the
  // level and does not latch it.
  probe("SYS").irq.set(true);
  EXPECT_TRUE(nvic.irq_level(7));
  EXPECT_FALSE(nvic.irq_level(9));
  probe("BACKUP").irq.set(true);
  EXPECT_TRUE(nvic.irq_level(9));
  probe("SYS").irq.set(false);
  EXPECT_FALSE(nvic.irq_level(7));
  EXPECT_FALSE(probe("FREE").irq.connected()) << "a row that lists no output connects none";
}

// Probe answers null for "update", and the assembly must turn that into an exception. A wrong
// output name in a row therefore shows up when the chip is built, not as an interrupt that never
// arrives.
TEST(ChipWiringRules, AnOutputTheModelDoesNotHaveStopsTheAssembly) {
  static const ChipWiring kWiring = {
      {"SYS", kSys, 0x400, std::nullopt, std::nullopt, ResetDomain::System, {{"update", 7}}, make_probe},
  };
  EXPECT_THROW(Board::Chip(BoardOptions{}, kWiring), std::logic_error);
}

TEST(ChipWiringRules, AGateThatIsNoRccBitStopsTheAssembly) {
  static const ChipWiring kWiring = {
      {"SYS", kSys, 0x400, RccBit{PeripheralBus::Apb1, 31}, std::nullopt, ResetDomain::System, {}, make_probe},
  };
  EXPECT_THROW(Board::Chip(BoardOptions{}, kWiring), std::invalid_argument);
}

// --- The chip's own table ------------------------------------------------------

TEST(ChipWiring, BlocksDoNotOverlapAndNamesAreUnique) {
  const ChipWiring& wiring = chip_wiring();
  for (std::size_t i = 0; i < wiring.size(); ++i)
    for (std::size_t j = i + 1; j < wiring.size(); ++j) {
      const BlockWiring &a = wiring[i], &b = wiring[j];
      EXPECT_NE(a.name, b.name);
      // Ranges are half open, so blocks may touch. A block at 0x40002C00 of size 0x400 ends at
      // 0x40003000, and another may start exactly there.
      EXPECT_TRUE(a.base + a.size <= b.base || b.base + b.size <= a.base) << a.name << " overlaps " << b.name;
    }
}

TEST(ChipWiring, EveryNvicInputIsDrivenByOneModelledOutputAtMost) {
  // Collected across all rows, so a clash is found between two blocks as well as within one.
  std::vector<int> used;
  for (const BlockWiring& row : chip_wiring()) {
    for (const InterruptWiring& w : row.interrupts) {
      EXPECT_GE(w.irqn, 0) << row.name;
      EXPECT_LT(w.irqn, 43) << row.name << ": the chip has 43 interrupt inputs";
      if (!row.model) continue;  // USB and CAN share inputs; neither is modelled
      EXPECT_EQ(std::count(used.begin(), used.end(), w.irqn), 0) << row.name << " " << w.output;
      used.push_back(w.irqn);
    }
  }
}

TEST(ChipWiring, GatesAndResetBitsAreTheRccBitsOfTheirBlocks) {
  // Every enable bit of RCC gates one block of the table, except SRAM's and
  // FLITF's, which only matter in sleep mode.
  std::vector<PeripheralClock> gated;
  for (const BlockWiring& row : chip_wiring()) {
    if (row.clock_gate) gated.push_back(Rcc::peripheral_at(*row.clock_gate));
    if (row.reset_bit) {
      EXPECT_NE(row.reset_bit->bus, PeripheralBus::Ahb) << row.name << ": AHB blocks have no reset register";
      // This has to be an ASSERT, because the next line dereferences the gate.
      ASSERT_TRUE(row.clock_gate) << row.name;
      EXPECT_EQ(*row.reset_bit, *row.clock_gate) << row.name << ": reset and enable bits share a position";
    }
  }
  // Walks the clocks by number, which relies on the enumerators running from 0 without gaps.
  // Asking for exactly one use catches both a clock that no row gates and one that two rows claim.
  for (std::size_t i = 0; i < kPeripheralClockCount; ++i) {
    const auto p = static_cast<PeripheralClock>(i);
    const bool sleep_only = p == PeripheralClock::Sram || p == PeripheralClock::Flitf;
    EXPECT_EQ(std::count(gated.begin(), gated.end(), p), sleep_only ? 0 : 1) << "RCC clock " << i;
  }
}

TEST(ChipWiring, EachRowTakesEffectOnTheAssembledChip) {
  Board::Chip chip{BoardOptions{}};
  for (const BlockWiring& row : chip_wiring()) {
    SCOPED_TRACE(std::string(row.name));
    // The mapping is searched by base and size, not by name, so that its name, device and gate can
    // then be checked against the row as separate facts.
    const auto mapping = std::find_if(chip.bus.mappings().begin(), chip.bus.mappings().end(),
                                      [&](const Bus::Mapping& m) { return m.base == row.base && m.size == row.size; });
    ASSERT_NE(mapping, chip.bus.mappings().end()) << "mapped where the row says";
    if (row.domain == ResetDomain::Core) {
      EXPECT_NE(mapping->device, nullptr) << "the core maps its own blocks";
      continue;
    }
    // A row without a model is still mapped, but with no device behind it. The bus can then name
    // the block in its report.
    EXPECT_EQ(mapping->device != nullptr, row.model != nullptr);
    EXPECT_EQ(chip.model(row.name) != nullptr, row.model != nullptr);
    if (!row.model) continue;
    EXPECT_EQ(mapping->what, row.name);
    // Compares gate addresses: the mapping has to point at the very gate inside this chip's RCC.
    // An equal copy would not follow later writes to the enable bit.
    EXPECT_EQ(mapping->gate, row.clock_gate ? &chip.rcc.gate(*row.clock_gate) : nullptr);
    for (const InterruptWiring& w : row.interrupts)
      EXPECT_TRUE(chip.model(row.name)->interrupt_output(w.output)->connected()) << w.output;
  }
}

}  // namespace
}  // namespace vboard
