// The backup registers at register level: write protection, what a system
// reset and a backup-domain reset clear, the tamper pin PC13 as RTC pulse
// output and as tamper input.
#include <gtest/gtest.h>

#include "common/diagnostics.h"
#include "fakes.h"
#include "periph/bkp.h"
#include "periph/gpio.h"
#include "periph/pwr.h"
#include "time/scheduler.h"

namespace vboard {
namespace {

constexpr std::uint8_t kPortC = 2;
constexpr PinId kPc13{kPortC, 13};
constexpr int kTamperIrq = 2;  // any NVIC input, for the fake lines

class BkpTest : public ::testing::Test {
 protected:
  BkpTest() : pwr(diagnostics), port_c(kPortC, scheduler, diagnostics), bkp(scheduler, diagnostics, pwr) {
    bkp.interrupt_output("tamper")->connect(irqs, kTamperIrq);
    port_c.add_observer(pins);
    bkp.connect_tamper_pin(port_c);
    pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  }
  std::uint32_t r(std::uint32_t offset) { return bkp.read(offset, 4); }
  void w(std::uint32_t offset, std::uint32_t value) { bkp.write(offset, value, 4); }
  static std::uint32_t dr(unsigned n) { return Bkp::kDr1 + 4 * (n - 1); }
  void fill_data() {
    for (unsigned n = 1; n <= Bkp::kDataRegisters; ++n) w(dr(n), 0xA500 + n);
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  Pwr pwr;
  GpioPort port_c;
  Bkp bkp;
  test::FakeInterruptLines irqs;
  test::RecordingObserver pins;
};

TEST_F(BkpTest, DataRegistersAreSixteenBitsAndNeedWriteAccess) {
  fill_data();
  for (unsigned n = 1; n <= Bkp::kDataRegisters; ++n) EXPECT_EQ(r(dr(n)), 0xA500u + n) << "DR" << n;
  w(dr(3), 0xFFFF'1234);
  EXPECT_EQ(r(dr(3)), 0x1234u);
  bkp.write(dr(3) + 1, 0x56, 1);  // upper byte only
  EXPECT_EQ(r(dr(3)), 0x5634u);

  pwr.write(Pwr::kCr, 0, 4);
  w(dr(1), 0);
  w(Bkp::kRtccr, bkp::kAsoe);
  EXPECT_EQ(r(dr(1)), 0xA501u);
  EXPECT_EQ(r(Bkp::kRtccr), 0u);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Warning));

  // DR11 on is only on the larger parts.
  pwr.write(Pwr::kCr, Pwr::kCrDbp, 4);
  w(0x40, 1);
  EXPECT_TRUE(diagnostics.any(Diagnostics::Kind::Unmodelled));
}

TEST_F(BkpTest, SystemResetKeepsTheBackupDomainAndBackupDomainResetClearsIt) {
  fill_data();
  w(Bkp::kRtccr, bkp::kAsoe | bkp::kAsos);
  w(Bkp::kCsr, bkp::kTpie);
  w(Bkp::kCr, bkp::kTpal);
  bkp.system_reset();
  EXPECT_EQ(r(dr(10)), 0xA50Au);
  EXPECT_EQ(r(Bkp::kRtccr), bkp::kAsoe | bkp::kAsos);
  EXPECT_EQ(r(Bkp::kCr), 0u);
  EXPECT_EQ(r(Bkp::kCsr), 0u);
  bkp.backup_domain_reset();
  for (unsigned n = 1; n <= Bkp::kDataRegisters; ++n) EXPECT_EQ(r(dr(n)), 0u) << "DR" << n;
  EXPECT_EQ(r(Bkp::kRtccr), 0u);
}

TEST_F(BkpTest, TamperPinCarriesTheSelectedRtcPulseWhateverItsGpioConfiguration) {
  EXPECT_EQ(port_c.level(13), PinLevel::Floating);
  scheduler.advance_to(microseconds(10));
  w(Bkp::kRtccr, bkp::kAsoe);  // alarm pulse
  EXPECT_EQ(port_c.level(13), PinLevel::Low);
  bkp.rtc_signal(RtcSignal::Second, true, microseconds(20));
  EXPECT_EQ(port_c.level(13), PinLevel::Low);  // not selected
  bkp.rtc_signal(RtcSignal::Second, false, microseconds(50));
  bkp.rtc_signal(RtcSignal::Alarm, true, microseconds(100));
  EXPECT_EQ(port_c.level(13), PinLevel::High);
  bkp.rtc_signal(RtcSignal::Alarm, false, microseconds(130));
  EXPECT_EQ(port_c.level(13), PinLevel::Low);

  scheduler.advance_to(microseconds(200));
  w(Bkp::kRtccr, bkp::kAsoe | bkp::kAsos);  // second pulse
  bkp.rtc_signal(RtcSignal::Second, true, microseconds(300));
  EXPECT_EQ(port_c.level(13), PinLevel::High);
  bkp.rtc_signal(RtcSignal::Second, false, microseconds(330));

  // A system reset keeps RTCCR, so the pin stays with the RTC.
  bkp.system_reset();
  port_c.reset();
  EXPECT_EQ(port_c.level(13), PinLevel::Low);

  scheduler.advance_to(microseconds(400));
  w(Bkp::kRtccr, 0);  // back to the port: a floating input after reset
  EXPECT_EQ(port_c.level(13), PinLevel::Floating);

  const auto changes = pins.of(kPc13);
  ASSERT_EQ(changes.size(), 6u);
  const SimTime at[] = {microseconds(10), microseconds(100), microseconds(130),
                        microseconds(300), microseconds(330), microseconds(400)};
  const PinLevel level[] = {PinLevel::Low, PinLevel::High, PinLevel::Low, PinLevel::High, PinLevel::Low,
                            PinLevel::Floating};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].time, at[i]) << i;
    EXPECT_EQ(changes[i].level, level[i]) << i;
  }
}

TEST_F(BkpTest, TamperEdgeClearsTheDataAndRaisesTheInterrupt) {
  fill_data();
  port_c.write(GpioPort::kCrh, 0x4414'4444, 4);  // PC13 a push-pull output: tamper takes it anyway
  w(Bkp::kCsr, bkp::kTpie);
  w(Bkp::kCr, bkp::kTpe);  // active high
  EXPECT_EQ(r(dr(1)), 0xA501u);
  port_c.set_external(13, ExternalDrive::StrongHigh);
  EXPECT_EQ(r(Bkp::kCsr), bkp::kTpie | bkp::kTef | bkp::kTif);
  EXPECT_TRUE(irqs.high(kTamperIrq));
  for (unsigned n = 1; n <= Bkp::kDataRegisters; ++n) EXPECT_EQ(r(dr(n)), 0u) << "DR" << n;
  w(dr(2), 7);  // held in reset while TEF is set
  EXPECT_EQ(r(dr(2)), 0u);

  w(Bkp::kCsr, bkp::kTpie | bkp::kCti);
  EXPECT_FALSE(irqs.high(kTamperIrq));
  EXPECT_EQ(r(Bkp::kCsr), bkp::kTpie | bkp::kTef);
  w(Bkp::kCsr, bkp::kTpie | bkp::kCte);
  EXPECT_EQ(r(Bkp::kCsr), bkp::kTpie);
  w(dr(2), 7);
  EXPECT_EQ(r(dr(2)), 7u);

  // The pin still high: no new edge, no event ...
  EXPECT_EQ(r(Bkp::kCsr) & bkp::kTef, 0u);
  // ... but enabling detection while it is active is one.
  w(Bkp::kCr, 0);
  w(Bkp::kCr, bkp::kTpe);
  EXPECT_EQ(r(Bkp::kCsr) & bkp::kTef, bkp::kTef);
  EXPECT_EQ(r(dr(2)), 0u);
}

TEST_F(BkpTest, TamperActiveLowAndNoEventWhileDisabled) {
  port_c.set_external(13, ExternalDrive::PullUp);
  fill_data();
  port_c.set_external(13, ExternalDrive::StrongLow);  // detection off
  port_c.set_external(13, ExternalDrive::PullUp);
  EXPECT_EQ(r(dr(1)), 0xA501u);
  w(Bkp::kCr, bkp::kTpe | bkp::kTpal);  // active low, pin high: no event
  EXPECT_EQ(r(Bkp::kCsr), 0u);
  port_c.set_external(13, ExternalDrive::StrongLow);
  EXPECT_EQ(r(Bkp::kCsr), bkp::kTef);  // TPIE clear: flag without interrupt
  EXPECT_FALSE(irqs.high(kTamperIrq));
  EXPECT_EQ(r(dr(1)), 0u);
}

}  // namespace
}  // namespace vboard
