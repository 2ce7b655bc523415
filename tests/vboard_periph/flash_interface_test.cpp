// FLASH interface: the lock of CR. The key sequence unlocks it, writing LOCK
// locks it again, and a wrong key keeps it locked until reset.
#include "periph/flash_interface.h"

#include <gtest/gtest.h>

#include "common/diagnostics.h"

namespace vboard {
namespace {

// Writes to KEYR and CR drive the lock, and locked() and reads of CR show the result. The keys
// helper writes two key values in the order given, because the order decides whether CR unlocks.
struct FlashLockTest : ::testing::Test {
  Diagnostics diagnostics;
  FlashInterface flash{diagnostics};
  void keys(std::uint32_t first, std::uint32_t second) {
    flash.write(FlashInterface::kKeyr, first, 4);
    flash.write(FlashInterface::kKeyr, second, 4);
  }
};

TEST_F(FlashLockTest, WritingLockLocksAgain) {
  keys(FlashInterface::kKey1, FlashInterface::kKey2);
  ASSERT_FALSE(flash.locked());
  flash.write(FlashInterface::kCr, flash::kEopie, 4);
  EXPECT_EQ(flash.read(FlashInterface::kCr, 4), flash::kEopie) << "writing LOCK = 0 leaves it clear";
  // The bits beside LOCK in the same write are still stored, as the later read of both shows.
  flash.write(FlashInterface::kCr, flash::kLock | flash::kEopie, 4);
  EXPECT_TRUE(flash.locked());
  flash.write(FlashInterface::kCr, 0, 4);
  EXPECT_EQ(flash.read(FlashInterface::kCr, 4), flash::kLock | flash::kEopie) << "locked: the write is ignored";
  keys(FlashInterface::kKey1, FlashInterface::kKey2);
  EXPECT_FALSE(flash.locked()) << "the key sequence unlocks it again";
}

TEST_F(FlashLockTest, WrongKeyLocksUntilReset) {
  // The right keys in the wrong order count as a wrong key. The correct pair that follows is
  // therefore refused until reset.
  keys(FlashInterface::kKey2, FlashInterface::kKey1);
  keys(FlashInterface::kKey1, FlashInterface::kKey2);
  EXPECT_TRUE(flash.locked());
  flash.reset();
  keys(FlashInterface::kKey1, FlashInterface::kKey2);
  EXPECT_FALSE(flash.locked());
  EXPECT_EQ(flash.read(FlashInterface::kKeyr, 4), 0u) << "KEYR is write-only";
}

}  // namespace
}  // namespace vboard
