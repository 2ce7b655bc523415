// The backup domain on the board: the RTC and the backup registers on the bus
// behind their write protection, the alarm through EXTI line 17 and on the
// tamper pin, the reset line sparing the domain, and power-up resetting it.
#include <gtest/gtest.h>

#include "periph/bkp.h"
#include "periph/rcc_registers.h"
#include "periph/rtc.h"
#include "program_run.h"

namespace vboard::testing {
namespace {

// Checks that RTC, BKP and BDCR writes are dropped until backup write access is open, that an
// alarm arrives on the exact LSE cycle, and which state each kind of reset keeps. The tests build
// their own board and poke registers straight on the bus; simulated time moves only when the
// scheduler or the program run is told to go on. The order in the set-up matters: peripheral
// clocks first, then DBP, then BDCR, then a wait for the crystal. One test lets a real program do
// that set-up and pulls the reset line under it.
constexpr std::uint32_t kRcc = 0x40021000, kApb1enr = kRcc + 0x1C, kBdcr = kRcc + 0x20, kCsr = kRcc + 0x24;
constexpr std::uint32_t kPwrCr = 0x40007000;
constexpr std::uint32_t kRtc = 0x40002800, kBkp = 0x40006C00;
constexpr std::uint32_t kExtiImr = 0x40010400, kExtiRtsr = 0x40010408, kExtiPr = 0x40010414;
constexpr std::uint32_t kPwrEn = 1u << 28, kBkpEn = 1u << 27, kDbp = 1u << 8;
// Compared with the whole of BDCR, so a stray or missing bit fails too. LSERDY is in it although
// no test writes it: the chip sets it once the crystal runs.
constexpr std::uint32_t kLseRunning = rcc::kLseOn | rcc::kLseRdy | (1u << rcc::kRtcSelShift) | rcc::kRtcEn;
constexpr SimDuration kLse = period_of(32'768);

// True when at least one report has this kind and contains the text; the rest of the message is
// free to change.
bool reported(Diagnostics& d, Diagnostics::Kind kind, const std::string& text) {
  for (const auto& r : d.reports())
    if (r.kind == kind && r.message.find(text) != std::string::npos) return true;
  return false;
}

// Joins CNTH and CNTL: 1 and 2 give 65538. The two reads can't straddle a carry, as no simulated
// time passes between them. Each read is dereferenced, so the address must answer.
std::uint32_t rtc_counter(Bus& bus) { return (*bus.read(kRtc + 0x18, 4) << 16) | *bus.read(kRtc + 0x1C, 4); }

// What the firmware does before it uses the RTC, straight on the bus, with
// time moved on by the board's scheduler (no program runs).
void open_backup_domain_and_start_lse(Board& board) {
  Bus& bus = board.chip().bus;
  bus.write(kApb1enr, kPwrEn | kBkpEn, 4);
  bus.write(kPwrCr, kDbp, 4);
  bus.write(kBdcr, rcc::kLseOn, 4);
  // The crystal needs its start-up time before LSERDY comes. run_until takes an absolute time,
  // hence now plus one second.
  board.chip().scheduler.run_until(board.now() + seconds(1));
  // A write replaces the whole register, so LSEON is repeated; leaving it out would switch the
  // crystal off again.
  bus.write(kBdcr, rcc::kLseOn | (1u << rcc::kRtcSelShift) | rcc::kRtcEn, 4);
}

TEST(BackupDomain, RegistersOnTheBusNeedTheirClockAndWriteAccess) {
  Board board;
  Bus& bus = board.chip().bus;
  Diagnostics& d = board.diagnostics();
  EXPECT_EQ(bus.read(kRtc + 0x04, 4), Rtc::kRtoff) << "RTC CRL at reset";
  // The read answers with 0 instead of failing as a bus fault would; only the report tells that
  // the clock is off.
  EXPECT_EQ(bus.read(kBkp + 0x04, 4), 0u);
  EXPECT_TRUE(reported(d, Diagnostics::Kind::ClockOff, "BKP")) << "BKP behind BKPEN";

  // The clocks are on but DBP is still clear: all three writes below must leave their registers at
  // 0 and each leave a warning.
  bus.write(kApb1enr, kPwrEn | kBkpEn, 4);
  bus.write(kBkp + 0x04, 0x1234, 4);
  bus.write(kRtc + 0x00, Rtc::kSecie, 4);
  bus.write(kBdcr, rcc::kLseOn, 4);
  EXPECT_EQ(bus.read(kBkp + 0x04, 4), 0u);
  EXPECT_EQ(bus.read(kRtc + 0x00, 4), 0u);
  EXPECT_EQ(bus.read(kBdcr, 4), 0u);
  for (const char* what : {"BKP: DR1 write ignored", "RTC: CRH write ignored", "RCC: BDCR write ignored"})
    EXPECT_TRUE(reported(d, Diagnostics::Kind::Warning, what)) << what;

  // The same BKP and RTC writes now stick, so DBP alone made the difference.
  bus.write(kPwrCr, kDbp, 4);
  bus.write(kBkp + 0x04, 0x1234, 4);
  bus.write(kRtc + 0x00, Rtc::kSecie, 4);
  EXPECT_EQ(bus.read(kBkp + 0x04, 4), 0x1234u);
  EXPECT_EQ(bus.read(kRtc + 0x00, 4), Rtc::kSecie);
}

TEST(BackupDomain, WithoutTheWatchCrystalTheLseNeverRuns) {
  BoardOptions options;
  options.lse_present = false;
  Board board(options);
  open_backup_domain_and_start_lse(board);
  // An absolute time: the helper has already used the first second, so this leaves 29 more, far
  // beyond a normal start-up.
  board.chip().scheduler.run_until(seconds(30));
  EXPECT_EQ(*board.chip().bus.read(kBdcr, 4) & rcc::kLseRdy, 0u);
  EXPECT_FALSE(board.chip().rcc.lse_ready());
  EXPECT_EQ(*board.chip().bus.read(kRtc + 0x04, 4) & Rtc::kRsf, 0u) << "no RTCCLK, no synchronisation";
}

TEST(BackupDomain, AlarmReachesExtiLine17AndTheTamperPin) {
  Board board;
  Recorder pins;
  board.add_pin_observer(pins);
  Bus& bus = board.chip().bus;
  open_backup_domain_and_start_lse(board);
  bus.write(kBkp + 0x2C, bkp::kAsoe, 4);  // the alarm pulse on PC13
  bus.write(kExtiRtsr, 1u << 17, 4);
  bus.write(kExtiImr, 1u << 17, 4);
  bus.write(kRtc + 0x00, Rtc::kAlrie, 4);
  // PRL 9, CNT 0, ALR 2: the alarm at the third flag edge of the new phase.
  bus.write(kRtc + 0x04, Rtc::kCnf, 4);
  // PRL, CNT and ALR take writes only in configuration mode, between setting and clearing CNF. The
  // high half of the counter is left at its reset value of 0.
  for (const auto& [offset, value] : {std::pair{0x0Cu, 9u}, {0x1Cu, 0u}, {0x20u, 0u}, {0x24u, 2u}})
    bus.write(kRtc + offset, value, 4);
  bus.write(kRtc + 0x04, 0, 4);
  const SimTime cleared = board.now();
  const SimTime origin = seconds(1);  // the LSE's first cycle
  // Clearing CNF starts the transfer, which ends on an LSE edge. The division finds the last edge
  // at or before that moment, + 1 takes the next one, and the remaining kWriteCycles - 1 cycles
  // follow.
  const SimTime write_done = origin + ((cleared - origin) / kLse + 1) * kLse + (Rtc::kWriteCycles - 1) * kLse;
  // PRL 9 divides by 10: the first flag edge comes 9 cycles after the write, the next ones 10
  // apart, so at 9, 19 and 29. The third is the alarm.
  const SimTime alarm = write_done + (9 + 2 * 10) * kLse;

  Scheduler& scheduler = board.chip().scheduler;
  Nvic& nvic = board.chip().cpu.nvic();
  // One time unit early nothing may be pending, which pins the alarm to its exact instant.
  scheduler.run_until(alarm - 1);
  EXPECT_EQ(*bus.read(kExtiPr, 4) & (1u << 17), 0u);
  EXPECT_FALSE(nvic.irq_level(41));
  scheduler.run_until(alarm);
  EXPECT_EQ(*bus.read(kExtiPr, 4) & (1u << 17), 1u << 17) << "rising edge on line 17";
  EXPECT_TRUE(nvic.irq_level(41)) << "RTCAlarm_IRQn";
  EXPECT_TRUE(nvic.irq_level(3)) << "RTC_IRQn with ALRIE";
  // Runs well past the pulse, so that a second one would show up in the count below.
  scheduler.run_until(alarm + seconds(1));

  std::vector<PinChange> pc13;
  for (const PinChange& c : pins.changes)
    if (c.pin == pin("PC13")) pc13.push_back(c);
  ASSERT_EQ(pc13.size(), 4u) << "floating at reset, low from ASOE, one pulse";
  EXPECT_EQ(pc13[1].level, PinLevel::Low);
  EXPECT_EQ(pc13[2].time, alarm);
  EXPECT_EQ(pc13[2].level, PinLevel::High);
  EXPECT_EQ(pc13[3].time, alarm + kLse);
  EXPECT_EQ(pc13[3].level, PinLevel::Low);
}

TEST(BackupDomain, ResetLineRestartsTheProgramAndSparesTheBackupDomain) {
  BoardOptions options;
  const SimTime reset_at = milliseconds(3500);
  options.resets = {reset_at};
  ProgramRun run("seconds_beacon", options);
  Bus& bus = run.chip().bus;
  const auto& rtc = run.chip().models.get<Rtc>("RTC");
  const auto& bkp = run.chip().models.get<Bkp>("BKP");

  // Stops just short of the reset, so the values saved here are the ones the reset must keep.
  run.run_until(reset_at - microseconds(1));
  ASSERT_EQ(*bus.read(kBdcr, 4), kLseRunning);
  ASSERT_EQ(*bus.read(kPwrCr, 4) & kDbp, kDbp) << "the program opened the backup domain";
  bus.write(kBkp + 0x28, 0xBEEF, 4);  // DR10
  // Clears the old reset flags; otherwise the power-on flags would still stand beside the pin
  // reset's.
  bus.write(kCsr, rcc::kRmvf, 4);
  const std::uint32_t count = rtc_counter(bus);
  const std::uint32_t div = rtc.divider();
  ASSERT_EQ(rtc.prescaler_load(), 0x7FFFu);

  run.run_until(reset_at + microseconds(1));
  // The system: reset flags, registers and pins back to reset.
  EXPECT_EQ(*bus.read(kCsr, 4) & rcc::kResetFlags, rcc::kPinRstF);
  EXPECT_EQ(*bus.read(kPwrCr, 4) & kDbp, 0u) << "write access closed again";
  EXPECT_EQ(*bus.read(kRtc + 0x00, 4), 0u) << "RTC CRH: second interrupt off";
  EXPECT_EQ(*bus.read(kRtc + 0x04, 4) & Rtc::kRsf, 0u) << "RSF cleared by the reset";
  const auto pb8 = run.changes("PB8");
  EXPECT_EQ(pb8.back().level, PinLevel::Floating);
  EXPECT_GE(pb8.back().time, reset_at);
  EXPECT_LT(pb8.back().time, reset_at + nanoseconds(50)) << "the reset takes effect at the next instruction";
  // The backup domain: crystal, selection and counting go on; data kept.
  EXPECT_EQ(*bus.read(kBdcr, 4), kLseRunning);
  EXPECT_EQ(rtc_counter(bus), count);
  // The divider counts down. The subtraction is unsigned, so a divider that had gone up would wrap
  // to a huge value and fail.
  EXPECT_LE(div - rtc.divider(), 1u) << "at most one RTCCLK edge in 2 us";
  EXPECT_EQ(rtc.prescaler_load(), 0x7FFFu);
  // data() counts from 0, so DR10 is index 9.
  EXPECT_EQ(bkp.data(9), 0xBEEFu);
  EXPECT_EQ(run.changes("PC13").back().level, PinLevel::Low) << "RTCCR keeps the tamper pin with the RTC";

  // The program starts again and goes on with the RTC as it found it.
  run.run_until(reset_at + seconds(3));
  EXPECT_GT(run.change_times("PB8", reset_at).size(), 2u);
  // Counted from the value before the reset: a program that set the counter back to 0 on restart
  // would fall short.
  EXPECT_GE(rtc_counter(bus), count + 2);
  EXPECT_EQ(bkp.data(9), 0xBEEFu);
}

TEST(BackupDomain, PowerUpResetsTheDomain) {
  Board board;
  Bus& bus = board.chip().bus;
  EXPECT_EQ(bus.read(kBdcr, 4), 0u);
  EXPECT_EQ(rtc_counter(bus), 0u);
  open_backup_domain_and_start_lse(board);
  bus.write(kBkp + 0x04, 0x55, 4);
  board.chip().scheduler.run_until(board.now() + seconds(3));
  // Without a counter that has moved, finding 0 after the reset would prove nothing.
  ASSERT_GT(rtc_counter(bus), 0u);

  // The same call as for other system resets; only the cause makes it take the backup domain
  // along.
  board.chip().system_reset(ResetCause::PowerOn);
  EXPECT_EQ(bus.read(kBdcr, 4), 0u);
  EXPECT_EQ(rtc_counter(bus), 0u);
  EXPECT_FALSE(board.chip().models.get<Rtc>("RTC").counting());
  EXPECT_EQ(board.chip().models.get<Bkp>("BKP").data(0), 0u);
  EXPECT_EQ(*bus.read(kCsr, 4) & rcc::kResetFlags, rcc::kCsrPowerOn);
}

}  // namespace
}  // namespace vboard::testing
