// PWR: backup-domain write access (DBP) as the RCC and backup-domain models
// see it, the write-only flag clears, and what a reset leaves.
#include "periph/pwr.h"

#include <gtest/gtest.h>

#include "common/diagnostics.h"

namespace vboard {
namespace {

TEST(PwrTest, DbpGrantsBackupWritesUntilReset) {
  Diagnostics diagnostics;
  Pwr pwr(diagnostics);
  EXPECT_FALSE(pwr.backup_write_enabled()) << "write-protected after reset";
  pwr.write(Pwr::kCr + 1, 0x01, 1);  // DBP through a byte write to bits 15:8
  EXPECT_TRUE(pwr.backup_write_enabled());
  pwr.write(Pwr::kCr, pwr::kLpds, 4);
  EXPECT_FALSE(pwr.backup_write_enabled()) << "a word write of 0 to DBP clears it";
  pwr.write(Pwr::kCr, Pwr::kCrDbp | pwr::kCwuf | pwr::kCsbf, 4);
  EXPECT_EQ(pwr.read(Pwr::kCr, 4), Pwr::kCrDbp) << "CWUF and CSBF read 0";
  pwr.reset();
  EXPECT_FALSE(pwr.backup_write_enabled()) << "a reset clears DBP";
  EXPECT_EQ(pwr.read(Pwr::kCr, 4), 0u);
  EXPECT_TRUE(diagnostics.reports().empty());
}

TEST(PwrTest, FeaturesTheBoardLacksAreReported) {
  struct Case {
    std::uint32_t offset, value;
  };
  for (const Case& c : {Case{Pwr::kCr, pwr::kPvde}, Case{Pwr::kCsr, pwr::kEwup}}) {
    Diagnostics diagnostics;
    Pwr pwr(diagnostics);
    pwr.write(c.offset, c.value, 4);
    EXPECT_EQ(pwr.read(c.offset, 4), c.value) << "kept, though without effect";
    EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Unmodelled)) << std::hex << c.offset;
  }
}

}  // namespace
}  // namespace vboard
