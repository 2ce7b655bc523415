// SCB register decode onto the exception model.
#include "core_peripherals/scb.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/diagnostics.h"
#include "core_peripherals/nvic.h"

namespace vboard {
namespace {

// Offsets from 0xE000ED00.
constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kCcr = 0x14, kShpr2 = 0x1C,
                        kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C, kBfar = 0x38, kDemcr = 0xFC;

// No core or exception model here: register writes go through the Scb and their effect is read
// from the Nvic, and the other way round. The Nvic and the diagnostics are declared first because
// the Scb is built from them.
struct ScbFixture : ::testing::Test {
  Diagnostics diagnostics;
  Nvic nvic;
  Scb scb{nvic, diagnostics};
};

// A write counts only with 0x05FA in its upper half, and the read shows 0xFA05 there, so writing
// back a value just read changes nothing. PRIGROUP is bits 10:8: 0x0300 gives 3.
TEST_F(ScbFixture, AircrNeedsTheKeyAndKeepsPrigroup) {
  EXPECT_EQ(scb.read(kCpuid, 4), 0x411FC231u);
  scb.write(kAircr, 0x05FA0300, 4);  // group 4
  EXPECT_EQ(nvic.prigroup(), 3u);
  EXPECT_EQ(scb.read(kAircr, 4), 0xFA050300u) << "reads back VECTKEYSTAT";
  scb.write(kAircr, 0x00000600, 4);  // no key
  EXPECT_EQ(nvic.prigroup(), 3u) << "a write without the key is ignored";
  scb.write(kAircr, 0x05FB0600, 4);  // wrong key
  EXPECT_EQ(nvic.prigroup(), 3u);
  scb.write(kAircr, 0x05FA0600, 4);
  EXPECT_EQ(nvic.prigroup(), 6u);

  int resets = 0;
  scb.on_reset_request([&] { ++resets; });
  scb.write(kAircr, 0x00000004, 4);
  EXPECT_EQ(resets, 0);
  // The reset request shares its word with PRIGROUP, so the write repeats 0x0600 to keep group 6;
  // the key gates both fields.
  scb.write(kAircr, 0x05FA0604, 4);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(nvic.prigroup(), 6u);
}

TEST_F(ScbFixture, IcsrShowsAndSetsPendingState) {
  nvic.set_priority(exc::SysTick, 0x00);
  nvic.set_priority(exc::PendSV, 0xF0);
  scb.write(kIcsr, 1u << 28 | 1u << 26, 4);  // PENDSVSET, PENDSTSET
  EXPECT_TRUE(nvic.pending(exc::PendSV));
  EXPECT_TRUE(nvic.pending(exc::SysTick));
  std::uint32_t icsr = scb.read(kIcsr, 4);
  EXPECT_EQ((icsr >> 12) & 0x1FF, static_cast<unsigned>(exc::SysTick)) << "VECTPENDING";
  EXPECT_EQ(icsr & (1u << 22), 0u) << "ISRPENDING counts peripheral interrupts only";
  EXPECT_NE(icsr & (1u << 28), 0u);
  // The clear bit acts on SysTick alone, so PendSV stays pending and can be activated below. Once
  // it is active, IRQ 28 is the one left pending, and VECTPENDING reads 16 + 28 = 44.
  scb.write(kIcsr, 1u << 25, 4);  // PENDSTCLR
  EXPECT_FALSE(nvic.pending(exc::SysTick));
  nvic.set_enabled(28, true);
  nvic.set_irq_level(28, true);
  nvic.activate(exc::PendSV);
  icsr = scb.read(kIcsr, 4);
  EXPECT_EQ(icsr & 0x1FF, static_cast<unsigned>(exc::PendSV)) << "VECTACTIVE";
  EXPECT_NE(icsr & (1u << 22), 0u);
  EXPECT_EQ((icsr >> 12) & 0x1FF, 44u);
  EXPECT_NE(icsr & (1u << 11), 0u) << "RETTOBASE: one active exception";
  scb.write(kIcsr, 1u << 31, 4);
  EXPECT_TRUE(nvic.pending(exc::Nmi));
}

// VECTPENDING shows the highest pending exception unless BASEPRI or FAULTMASK
// mask it; PRIMASK does not hide it.
struct VectpendingCase {
  const char* name;
  PriorityMasks masks;
  int also_pending;  // besides TIM2 (IRQ 28) at priority 0x40; 0 for none
  unsigned vectpending;
};

void PrintTo(const VectpendingCase& c, std::ostream* os) { *os << c.name; }

class Vectpending : public ScbFixture, public ::testing::WithParamInterface<VectpendingCase> {};

TEST_P(Vectpending, IncludesBasepriAndFaultmask) {
  const VectpendingCase& c = GetParam();
  PriorityMasks masks = c.masks;
  // The Scb asks for the masks through this callback when it needs them. The lambda refers to a
  // local, so ICSR may only be read while this test body runs.
  scb.read_masks_from([&masks] { return masks; });
  nvic.set_priority(exc::FirstIrq + 28, 0x40);
  nvic.set_enabled(28, true);
  nvic.set_pending(exc::FirstIrq + 28, true);
  if (c.also_pending != 0) nvic.set_pending(c.also_pending, true);
  EXPECT_EQ((scb.read(kIcsr, 4) >> 12) & 0x1FF, c.vectpending);
  EXPECT_NE(scb.read(kIcsr, 4) & (1u << 22), 0u) << "ISRPENDING is not masked";
}

// The masks are listed as PRIMASK, FAULTMASK, BASEPRI. TIM2 at 0x40 shows through a BASEPRI of
// 0x50 but not through 0x40, since BASEPRI masks its own level too. FAULTMASK hides even HardFault
// and leaves only NMI, exception 2.
INSTANTIATE_TEST_SUITE_P(
    Masks, Vectpending,
    ::testing::Values(VectpendingCase{"unmasked", {}, 0, 44}, VectpendingCase{"primask", {true, false, 0}, 0, 44},
                      VectpendingCase{"basepri_above", {false, false, 0x50}, 0, 44},
                      VectpendingCase{"basepri_equal", {false, false, 0x40}, 0, 0},
                      VectpendingCase{"basepri_below", {false, false, 0x10}, 0, 0},
                      VectpendingCase{"faultmask", {false, true, 0}, 0, 0},
                      VectpendingCase{"faultmask_hardfault", {false, true, 0}, exc::HardFault, 0},
                      VectpendingCase{"faultmask_nmi", {false, true, 0}, exc::Nmi, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScbFixture, SystemHandlerPrioritiesAndShcsr) {
  scb.write(kShpr3, 0x00F00000, 4);  // byte 14 (PendSV) is bits 23:16
  EXPECT_EQ(nvic.priority(exc::PendSV), 0xF0);
  // A byte write must leave its neighbours alone: 0x47 keeps only its upper four bits, 0x40, and
  // PendSV's 0xF0 is still there in the word read back. In SHPR2 only the top byte, SVCall's, has
  // a handler behind it.
  scb.write(kShpr3 + 3, 0x47, 1);  // SysTick byte
  EXPECT_EQ(nvic.priority(exc::SysTick), 0x40);
  EXPECT_EQ(scb.read(kShpr3, 4), 0x40F00000u);
  scb.write(kShpr2, 0xFFFFFFFF, 4);
  EXPECT_EQ(nvic.priority(exc::SVCall), 0xF0);
  EXPECT_EQ(scb.read(kShpr2, 4), 0xF0000000u) << "reserved bytes read 0";

  scb.write(kShcsr, 1u << 17, 4);  // BUSFAULTENA
  EXPECT_TRUE(nvic.fault_enabled(exc::BusFault));
  EXPECT_FALSE(nvic.fault_enabled(exc::UsageFault));
  nvic.set_pending(exc::SVCall, true);
  nvic.activate(exc::SVCall);
  EXPECT_EQ(scb.read(kShcsr, 4), 1u << 17 | 1u << 7) << "SVCALLACT";
}

TEST_F(ScbFixture, FaultStatusIsWriteOneToClear) {
  scb.record_bus_fault(0x30000000, true);
  scb.record_hard_fault(Scb::kForced);
  EXPECT_EQ(scb.read(kCfsr, 4), Scb::kPreciserr | Scb::kBfarvalid);
  EXPECT_EQ(scb.read(kBfar, 4), 0x30000000u);
  EXPECT_EQ(scb.read(kCfsr + 1, 1), (Scb::kPreciserr | Scb::kBfarvalid) >> 8) << "BFSR byte";
  // Through the byte at offset 1, PRECISERR (bit 9 of CFSR) is bit 1 and BFARVALID (bit 15) is bit
  // 7, so the byte reads 0x82 and writing 0x02 clears just the first. BFARVALID survives because a
  // zero bit in the write leaves its flag as it is.
  scb.write(kCfsr + 1, 0x02, 1);  // clear PRECISERR only
  EXPECT_EQ(scb.read(kCfsr, 4), Scb::kBfarvalid);
  scb.write(kHfsr, Scb::kForced, 4);
  EXPECT_EQ(scb.read(kHfsr, 4), 0u);
}

TEST_F(ScbFixture, VtorCcrAndDebugRegisters) {
  // The value written is 0xC800007F; the two top bits and the low seven are dropped, which leaves
  // a table base on a 128-byte boundary.
  scb.write(kVtor, 0x0800007F | 0xC0000000, 4);
  EXPECT_EQ(scb.vtor(), 0x08000000u) << "TBLOFF bits only";
  EXPECT_FALSE(scb.stack_align()) << "r1p1: 4-byte frame alignment after reset";
  scb.write(kCcr, 1u << 9, 4);
  EXPECT_TRUE(scb.stack_align());
  EXPECT_EQ(scb.read(kCcr, 4), 1u << 9);
  scb.reset();
  EXPECT_FALSE(scb.stack_align());
  scb.write(kDemcr, 0x01000000, 4);  // TRCENA
  EXPECT_EQ(scb.read(kDemcr, 4), 0x01000000u);
  // MON_PEND is not stored with the other DEMCR bits: writing it pends DebugMonitor in the Nvic,
  // and activating that exception makes it read 0 again, while TRCENA and MON_EN stay.
  scb.write(kDemcr, 0x01030000, 4);  // MON_EN, MON_PEND
  EXPECT_TRUE(nvic.pending(exc::DebugMonitor));
  nvic.activate(exc::DebugMonitor);
  EXPECT_EQ(scb.read(kDemcr, 4), 0x01010000u) << "MON_PEND shows the pending state";
  // Checked before the unmodelled read, so it also shows that the accesses above raised no such
  // report; afterwards the two cases could not be told apart.
  EXPECT_FALSE(diagnostics.any(Diagnostics::Kind::Unmodelled));
  scb.read(0x40, 4);  // ID_PFR0: no model
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Unmodelled));
}

}  // namespace
}  // namespace vboard
