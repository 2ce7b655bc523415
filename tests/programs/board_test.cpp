// The board's assembly: its memory map, what it reports, and its wiring.
#include <gtest/gtest.h>

#include "program_run.h"

namespace vboard::testing {
namespace {

// Checks the assembled board from outside, by reading and writing addresses on its bus and
// watching its pins, with no program running. Register blocks must show their reset values once
// clocked, while bad accesses must leave a report or fail the read. The reset tests first move
// state away from its reset value and assert that it moved, so the checks after system_reset can't
// pass by accident. The last tests cover the idle levels of the wired pins and the refusal of a
// hold on a pin that is no key.
bool reported(Diagnostics& d, Diagnostics::Kind kind, const std::string& text) {
  for (const auto& r : d.reports())
    if (r.kind == kind && r.message.find(text) != std::string::npos) return true;
  return false;
}

TEST(Board, RegisterBlocksAnswerAtTheirAddressesOnceClocked) {
  Board board;
  Bus& bus = board.chip().bus;
  constexpr std::uint32_t kRcc = 0x40021000, kApb2enr = kRcc + 0x18, kApb1enr = kRcc + 0x1C;
  EXPECT_EQ(*bus.read(kRcc, 4) & 0x3u, 0x3u) << "HSI on and ready at reset";
  bus.write(kApb2enr, 0x0000087D, 4);  // AFIO, GPIOA..E, TIM1
  bus.write(kApb1enr, 0x10000007, 4);  // TIM2..TIM4, PWR
  struct Block {
    std::uint32_t address;
    std::uint32_t reset_value;
    const char* what;
  };
  // EXTI and FLASH are listed although neither clock write above names them: they must answer
  // without an enable bit of their own.
  const Block blocks[] = {
      {0x40010800, 0x44444444, "GPIOA CRL"}, {0x40010C04, 0x44444444, "GPIOB CRH"},
      {0x40011000, 0x44444444, "GPIOC CRL"}, {0x40011400, 0x44444444, "GPIOD CRL"},
      {0x40011800, 0x44444444, "GPIOE CRL"}, {0x40012C2C, 0xFFFF, "TIM1 ARR"},
      {0x4000002C, 0xFFFF, "TIM2 ARR"},      {0x4000042C, 0xFFFF, "TIM3 ARR"},
      {0x4000082C, 0xFFFF, "TIM4 ARR"},      {0x40010004, 0, "AFIO MAPR"},
      {0x40010400, 0, "EXTI IMR"},           {0x40022000, 0x30, "FLASH ACR"},
      {0x40007000, 0, "PWR CR"},
  };
  // The read's optional is compared whole, so an address that doesn't answer fails here like a
  // wrong value.
  for (const Block& b : blocks) EXPECT_EQ(bus.read(b.address, 4), b.reset_value) << b.what;
  // No report at all also means that each block read above had its clock. The message is built
  // only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(board.diagnostics().reports().empty()) << board.diagnostics().reports().front().message;
}

// Three different outcomes: an unclocked block reads 0 and is reported, an unmodelled one is
// reported and the run goes on, a reserved address gives no value.
TEST(Board, UnclockedUnmodelledAndReservedAccessesAreReported) {
  Board board;
  Bus& bus = board.chip().bus;
  EXPECT_EQ(bus.read(0x40000400, 4), 0u) << "TIM3 without its clock reads 0";
  EXPECT_TRUE(reported(board.diagnostics(), Diagnostics::Kind::ClockOff, "TIM3"));
  bus.write(0x40013804, 0x55, 4);
  EXPECT_TRUE(reported(board.diagnostics(), Diagnostics::Kind::Unmodelled, "USART1"));
  EXPECT_FALSE(bus.read(0x40008000, 4).has_value()) << "reserved address: a bus fault";
}

TEST(Board, SystemResetReturnsTheFlashInterfaceToItsResetState) {
  Board board;
  Bus& bus = board.chip().bus;
  constexpr std::uint32_t kAcr = 0x40022000, kKeyr = kAcr + 0x04, kCr = kAcr + 0x10, kLock = 1u << 7;
  bus.write(kAcr, 0x02, 4);  // two wait states, prefetch off
  // Both keys have to be written, in this order, before CR drops its LOCK bit.
  bus.write(kKeyr, 0x45670123, 4);
  bus.write(kKeyr, 0xCDEF89AB, 4);
  ASSERT_EQ(bus.read(kAcr, 4), 0x02u);
  ASSERT_EQ(*bus.read(kCr, 4) & kLock, 0u) << "unlocked";
  board.chip().system_reset(ResetCause::Software);
  EXPECT_EQ(bus.read(kAcr, 4), 0x30u) << "no wait state, prefetch on";
  EXPECT_EQ(*bus.read(kCr, 4) & kLock, kLock) << "locked again";
}

// A system reset takes backup-domain write access away (PWR_CR DBP) and gives
// the debug pins back to the debug port.
TEST(Board, SystemResetClearsDbpAndHoldsTheDebugPinsAgain) {
  Board board;
  Bus& bus = board.chip().bus;
  constexpr std::uint32_t kApb2enr = 0x40021018, kApb1enr = 0x4002101C, kPwrCr = 0x40007000, kMapr = 0x40010004;
  // AFIO and PWR must be clocked before their registers are written, or MAPR and PWR_CR would not
  // change.
  bus.write(kApb2enr, 0x0000000D, 4);  // AFIO, GPIOA, GPIOB
  bus.write(kApb1enr, 1u << 28, 4);    // PWR
  bus.write(kPwrCr, 1u << 8, 4);       // DBP
  bus.write(kMapr, 4u << 24, 4);       // SWJ_CFG: debug port off, all five pins released
  // Taken before the reset and read again after it: the reset works on the same object in place.
  const Pwr& pwr = board.chip().pwr;
  ASSERT_TRUE(pwr.backup_write_enabled());
  ASSERT_FALSE(board.chip().port('A').held_by_debug_port(13));
  board.chip().system_reset(ResetCause::Software);
  EXPECT_FALSE(pwr.backup_write_enabled());
  // PA13, PA14, PA15, PB3 and PB4 are the five pins the debug port claims; MAPR had released them
  // all.
  for (auto [port, pin] : {std::pair{'A', 13}, {'A', 14}, {'A', 15}, {'B', 3}, {'B', 4}})
    EXPECT_TRUE(board.chip().port(port).held_by_debug_port(static_cast<std::uint8_t>(pin))) << port << pin;
}

TEST(Board, KeysArePulledUpAndPressedLow) {
  Board board;
  Recorder recorder;
  board.add_pin_observer(recorder);
  // A new observer is told the present level of each board pin at once, so there is one entry per
  // pin, all at time 0.
  ASSERT_EQ(recorder.changes.size(), board.board_pins().size());
  for (const PinChange& c : recorder.changes) {
    // Keys have their pull-ups, the display module holds its lines but EN up;
    // the tamper pin PC13 floats.
    const bool key = c.pin.port == 0;
    // Port 2 is C. PC10 is the display's EN line and PC13 the tamper pin; both are expected to
    // float.
    const bool display_pulled = c.pin.port == 2 && c.pin.pin != 10 && c.pin.pin != 13;
    EXPECT_EQ(c.level, key || display_pulled ? PinLevel::High : PinLevel::Floating) << c.pin.name();
    EXPECT_EQ(c.time, 0u);
  }
  board.set_key(pin("PA2"), true);
  EXPECT_EQ(board.pin_level(pin("PA2")), PinLevel::Low);
  board.set_key(pin("PA2"), false);
  EXPECT_EQ(board.pin_level(pin("PA2")), PinLevel::High);
  // Exactly two more entries: one for the press and one for the release, and none on other pins.
  ASSERT_EQ(recorder.changes.size(), board.board_pins().size() + 2);
}

TEST(Board, HoldOutsideTheKeysIsRefused) {
  BoardOptions options;
  options.holds.push_back({pin("PB8"), milliseconds(1), milliseconds(1)});
  // Construction accepts the bad hold, as it stands outside the EXPECT_THROW; the refusal comes
  // from load.
  Board board(options);
  EXPECT_THROW(board.load(ElfImage::from_file(std::string(IMAGE_DIR) + "/tick_blink.elf")), std::invalid_argument);
}

}  // namespace
}  // namespace vboard::testing
