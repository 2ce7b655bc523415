// seconds_beacon: the RTC's second event toggles PB8 from the 32.768 kHz
// crystal, the main loop PB15 from the 1 ms tick; a warm reset keeps the
// RTC counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "program_run.h"

namespace vboard::testing {
namespace {

constexpr std::uint32_t kRtcCrh = 0x00, kRtcCrl = 0x04, kRtcPrll = 0x0C;
constexpr std::uint32_t kRccCfgr = 0x04, kRccBdcr = 0x20;
constexpr std::uint32_t kCnf = 1u << 4;
constexpr SimDuration kEventLatency = microseconds(3);  // second flag to the PB8 store
constexpr SimDuration kLsePeriod = seconds(1) / 32768;

// Register writes of `device` at `offset` from `from` on, with their times.
std::vector<RegisterWrite> writes_of(ProgramRun& run, const char* device, std::uint32_t offset,
                                     SimTime from = 0) {
  std::vector<RegisterWrite> out;
  for (const RegisterWrite& w : run.register_writes())
    if (w.device == device && w.offset == offset && w.time >= from) out.push_back(w);
  return out;
}

// Time of the first write to `device`/`offset` at or after `from` whose
// value has all of `bits` set (`set`) or all of them clear.
SimTime first_write(ProgramRun& run, const char* device, std::uint32_t offset, std::uint32_t bits, bool set,
                    SimTime from = 0) {
  for (const RegisterWrite& w : writes_of(run, device, offset, from))
    if (set ? (w.value & bits) == bits : (w.value & bits) == 0) return w.time;
  ADD_FAILURE() << "no such write to " << device << " at offset " << offset;
  return 0;
}

// The set-up's end in MX_RTC_Init: the CRL write that leaves configuration
// mode, after the prescaler is written.
SimTime prescaler_written(ProgramRun& run, SimTime from = 0) {
  const SimTime prl = first_write(run, "RTC", kRtcPrll, 0, false, from);
  return first_write(run, "RTC", kRtcCrl, kCnf, false, prl);
}

std::uint32_t rtc_counter(ProgramRun& run) {
  Bus& bus = run.chip().bus;
  return (*bus.read(0x40002818, 4) << 16) | (*bus.read(0x4000281C, 4) & 0xFFFFu);
}

// A word of the RTC handle: Instance 0, Init 4 and 8, DateToUpdate 12, Lock 16, State 20.
std::uint32_t hrtc_word(ProgramRun& run, std::uint32_t offset) {
  const auto s = run.image().symbol("hrtc");
  if (!s) {
    ADD_FAILURE() << "no hrtc";
    return 0;
  }
  return run.chip().cpu.read32(s->value + offset);
}

TEST(SecondsBeacon, Pb8ChangesExactlyOneSecondApartFromASecondAfterTheRtcSetUp) {
  ProgramRun run("seconds_beacon");
  run.run_until(seconds(12));
  const SimTime set_up = prescaler_written(run);
  const auto pb8 = run.change_times("PB8", set_up);
  ASSERT_GE(pb8.size(), 9u);
  // The prescaler write restarts the divider; it takes effect a few RTC
  // clock cycles after the write, then a full second of 32768 cycles runs.
  EXPECT_GE(pb8[0], set_up + seconds(1));
  EXPECT_LE(pb8[0], set_up + seconds(1) + 4 * kLsePeriod + kEventLatency);
  for (std::size_t k = 1; k < pb8.size(); ++k) EXPECT_EQ(pb8[k] - pb8[k - 1], seconds(1)) << "change " << k;
  const auto levels = run.changes("PB8");
  for (std::size_t k = 2; k < levels.size(); ++k)
    EXPECT_EQ(levels[k].level, k % 2 == 0 ? PinLevel::High : PinLevel::Low) << "change " << k;
  // MX_RTC_Init ignores HAL_RTCEx_SetSecond_IT's status: it cannot be busy
  // there, and the enable is in CRH with the handle ready and unlocked.
  EXPECT_EQ(*run.chip().bus.read(0x40002800, 4), 0x1u) << "CRH: SECIE only";
  EXPECT_EQ(hrtc_word(run, 16), 0u) << "hrtc.Lock";
  EXPECT_EQ(hrtc_word(run, 20), 1u) << "hrtc.State: HAL_RTC_STATE_READY";
}

TEST(SecondsBeacon, Pb15FollowsTheTickAndDriftsAgainstPb8AsTheTwoClocksPredict) {
  ProgramRun run("seconds_beacon");
  constexpr int kPasses = 60;
  run.run_until(seconds(kPasses + 3));
  const SimTime set_up = prescaler_written(run);
  const auto pb15 = run.change_times("PB15", set_up);
  const auto pb8 = run.change_times("PB8", set_up);
  ASSERT_GE(pb15.size(), static_cast<std::size_t>(kPasses));
  ASSERT_GE(pb8.size(), static_cast<std::size_t>(kPasses));
  // One pass is HAL_Delay(1000): 1001 ticks of exactly 1 ms from the 8 MHz
  // crystal, give or take where in its spin the tick finds the loop.
  constexpr SimDuration kPassSlack = microseconds(2);
  EXPECT_GE(pb15[0], set_up + milliseconds(1000));
  EXPECT_LE(pb15[0], set_up + milliseconds(1001) + kPassSlack);
  for (int k = 1; k < kPasses; ++k) {
    const SimDuration pass = pb15[k] - pb15[k - 1];
    EXPECT_GE(pass, milliseconds(1001) - kPassSlack) << "pass " << k;
    EXPECT_LE(pass, milliseconds(1001) + kPassSlack) << "pass " << k;
  }
  // After n passes PB15 lags PB8 by n ms more than at the start.
  const auto lag = [&](int k) { return static_cast<std::int64_t>(pb15[k]) - static_cast<std::int64_t>(pb8[k]); };
  const std::int64_t drift = lag(kPasses - 1) - lag(0);
  EXPECT_NEAR(static_cast<double>(drift), static_cast<double>(milliseconds(kPasses - 1)),
              static_cast<double>(kPasses * kPassSlack));
}

TEST(SecondsBeacon, OtherLedsStayLowAndEveryToggleIsOneBsrrStoreOfItsOwnPin) {
  ProgramRun run("seconds_beacon");
  run.run_until(seconds(7));
  // PC13 carries the alarm pulse from the RTC set-up on; the alarm register
  // keeps its reset value, so no pulse ever comes.
  expect_low_throughout(run, {"PB9", "PB10", "PB11", "PB12", "PB13", "PB14", "PC13"});
  // A toggle that rewrote the whole ODR would undo a PB8 change made by the
  // second interrupt between the loop's read and its write; a BSRR store
  // holds only its own pin.
  const SimTime set_up = prescaler_written(run);
  unsigned pb8 = 0, pb15 = 0;
  for (const RegisterWrite& w : run.register_writes()) {
    if (w.device != "GPIOB" || w.time < set_up) continue;
    EXPECT_EQ(w.offset, 0x10u) << "not a BSRR store at " << format_seconds(w.time);
    const std::uint32_t pins = (w.value | w.value >> 16) & 0xFFFFu;
    EXPECT_TRUE(pins == 0x0100u || pins == 0x8000u) << "store touches " << std::hex << w.value;
    EXPECT_EQ(w.value & (w.value >> 16), 0u) << "sets and resets one pin at once";
    (pins == 0x0100u ? pb8 : pb15)++;
  }
  EXPECT_GE(pb8, 5u);
  EXPECT_GE(pb15, 4u);
}

TEST(SecondsBeacon, WithoutTheWatchCrystalStaysOnTheHsiAndOnlyPb15Blinks) {
  BoardOptions options;
  options.lse_present = false;
  ProgramRun run("seconds_beacon", options);
  run.run_until(seconds(100));
  // The LSE wait gives up after 5000 ticks of 9 ms, before the PLL is set up.
  const auto pb8 = run.changes("PB8");
  ASSERT_EQ(pb8.size(), 2u) << "reset level and the set-up's low, no second event";
  EXPECT_GT(pb8[1].time, milliseconds(45'000));
  EXPECT_LT(pb8[1].time, milliseconds(45'100));
  EXPECT_EQ(*run.chip().bus.read(0x40021004, 4) & 0xCu, 0u) << "SWS: still the HSI";
  EXPECT_FALSE(run.first_write_setting("RCC", kRccCfgr, 0x2).has_value()) << "never switched to the PLL";
  // HAL_RTC_Init's synchronisation wait runs out once more than 1000 ticks
  // have passed, 9 s; every pass of the loop is then 1001 ticks of 9 ms.
  const SimTime pb15_low = run.changes("PB15").at(1).time;
  const auto pb15 = run.change_times("PB15", pb15_low);
  ASSERT_GE(pb15.size(), 4u);
  EXPECT_GT(pb15[0], pb15_low + milliseconds(9000 + 9009));
  EXPECT_LT(pb15[0], pb15_low + milliseconds(9009 + 9009 + 20));
  for (std::size_t k = 1; k < pb15.size(); ++k) {
    EXPECT_GE(pb15[k] - pb15[k - 1], milliseconds(9009)) << "pass " << k;
    EXPECT_LE(pb15[k] - pb15[k - 1], milliseconds(9009) + microseconds(20)) << "pass " << k;
  }
}

// ---- Warm reset: the backup domain keeps counting ------------------------

// Second events of a run without reset: the first 6 PB8 changes.
std::vector<SimTime> events_without_reset() {
  ProgramRun run("seconds_beacon");
  run.run_until(seconds(8));
  auto pb8 = run.change_times("PB8", prescaler_written(run));
  pb8.resize(6);
  return pb8;
}

std::uint32_t hrtc_state(ProgramRun& run) { return hrtc_word(run, 20); }

TEST(SecondsBeacon, WarmResetKeepsTheRtcCountingSkipsTheCrystalWaitAndRestartsTheSecond) {
  const auto before = events_without_reset();
  const SimTime reset = before[2] + milliseconds(500);  // mid-second
  BoardOptions options;
  options.resets = {reset};
  ProgramRun run("seconds_beacon", options);
  run.run_until(reset - milliseconds(1));
  EXPECT_EQ(run.change_times("PB8", 0).size(), 4u) << "driven low and three events before the reset";
  const std::uint32_t counter_before = rtc_counter(run);
  run.run_until(reset + seconds(6));

  // Set-up again at once: no LSE wait (1 s at power-up), no backup-domain reset.
  const auto pb8 = run.changes("PB8");
  const auto low = std::find_if(pb8.begin(), pb8.end(), [&](const PinChange& c) { return c.time > reset; });
  ASSERT_NE(low, pb8.end());
  EXPECT_EQ(low->level, PinLevel::Low) << "MX_GPIO_Init after the reset";
  EXPECT_LT(low->time, reset + milliseconds(20)) << "no wait for the watch crystal";
  for (const RegisterWrite& w : writes_of(run, "RCC", kRccBdcr, reset))
    EXPECT_EQ(w.value & (1u << 16), 0u) << "BDRST after the reset at " << format_seconds(w.time);
  EXPECT_NE(*run.chip().bus.read(0x40021020, 4) & 0x2u, 0u) << "LSERDY: the crystal kept running";

  // The prescaler write restarts the second: no event at the old phase, then
  // one every second from the new one.
  const SimTime set_up = prescaler_written(run, reset);
  const auto after = run.change_times("PB8", set_up);
  ASSERT_GE(after.size(), 5u);
  EXPECT_GE(after[0], set_up + seconds(1));
  EXPECT_LE(after[0], set_up + seconds(1) + 4 * kLsePeriod + kEventLatency);
  for (std::size_t k = 1; k < after.size(); ++k) EXPECT_EQ(after[k] - after[k - 1], seconds(1)) << "change " << k;
  EXPECT_EQ(run.change_times("PB8", low->time).front(), after[0]) << "nothing at the old phase";

  // The counter went on from its value before the reset, one per event.
  EXPECT_EQ(rtc_counter(run), counter_before + after.size());
  EXPECT_EQ(hrtc_state(run), 1u) << "HAL_RTC_STATE_READY";
}

// Where in HAL_RTC_Init a second event taken after a warm reset falls. The
// set-up after a reset is the same whatever the RTC's phase up to the RSF
// wait, which ends at the next RTC clock edge; so a reset placed against a
// known second event puts that event at a chosen step.
struct InitCase {
  const char* what;
  // The reset is placed at the event's time less the time from a reset to
  // `anchor` (measured in a calibration run) less `before`.
  enum Anchor { SecondInterruptEnabled, SynchronisationStarted } anchor;
  SimDuration before;
  // Where the event must then land.
  enum Step { BeforeTheRsfClear, InTheRsfWait, InThePrescalerWrite } lands;
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.what; }

const InitCase kInitCases[] = {
    {"right after the second interrupt is enabled", InitCase::SecondInterruptEnabled, 5 * period_of(72'000'000),
     InitCase::BeforeTheRsfClear},
    // RSF comes at the first RTC clock edge after it is cleared: the event's own edge.
    {"during the synchronisation wait", InitCase::SecondInterruptEnabled, kLsePeriod / 2, InitCase::InTheRsfWait},
    // Configuration mode follows the RSF edge at once and the prescaler write
    // then takes three edges (RTOFF = 0): an event 2.5 periods after the RSF
    // clear falls on the second of them. The interrupt's flag clear has to
    // wait for the write to finish, or it is refused and the event comes back.
    {"while the prescaler write is carried out", InitCase::SynchronisationStarted, kLsePeriod * 5 / 2,
     InitCase::InThePrescalerWrite},
};

// Writes of HAL_RTC_Init after `from`: SECIE set, RSF cleared, CNF set, CNF cleared.
struct InitSteps {
  SimTime secie, rsf_clear, cnf_set, cnf_clear;
};

InitSteps init_steps(ProgramRun& run, SimTime from) {
  InitSteps s{};
  s.secie = first_write(run, "RTC", kRtcCrh, 0x1, true, from);
  s.rsf_clear = first_write(run, "RTC", kRtcCrl, 1u << 3, false, s.secie);
  s.cnf_set = first_write(run, "RTC", kRtcCrl, kCnf, true, s.rsf_clear);
  s.cnf_clear = prescaler_written(run, s.cnf_set);
  return s;
}

class SecondEventInsideRtcInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(SecondEventInsideRtcInit, IsTakenOnceAndTheSetUpCompletes) {
  const InitCase& c = GetParam();
  const auto before = events_without_reset();

  // Calibration: a reset in the middle of a second, far from any event.
  BoardOptions calibration;
  const SimTime calibration_reset = before[1] + milliseconds(500);
  calibration.resets = {calibration_reset};
  ProgramRun cal("seconds_beacon", calibration);
  cal.run_until(calibration_reset + milliseconds(50));
  const InitSteps steps = init_steps(cal, calibration_reset);
  const SimDuration to_anchor =
      (c.anchor == InitCase::SecondInterruptEnabled ? steps.secie : steps.rsf_clear) - calibration_reset;

  const SimTime event = before[3];
  const SimTime reset = event - to_anchor - c.before;
  BoardOptions options;
  options.resets = {reset};
  ProgramRun run("seconds_beacon", options);
  run.run_until(reset + seconds(4));

  const InitSteps got = init_steps(run, reset);
  // The set-up up to SECIE does not depend on the RTC's phase; only the
  // reset's place against the clock edges can shift it a little.
  EXPECT_NEAR(static_cast<double>(got.secie - reset), static_cast<double>(steps.secie - calibration_reset),
              static_cast<double>(nanoseconds(200)));
  const auto pb8 = run.change_times("PB8", got.secie);
  ASSERT_GE(pb8.size(), 3u);
  // `event` is the unreset run's PB8 change: the event plus that run's
  // latency, which differs by a few core cycles with what the core was doing
  // when the flag came (flash line, pipeline).
  EXPECT_GE(pb8[0], event - 4 * period_of(72'000'000));
  EXPECT_LE(pb8[0], event + kEventLatency);
  switch (c.lands) {
    case InitCase::BeforeTheRsfClear:
      EXPECT_LT(pb8[0], got.rsf_clear);
      break;
    case InitCase::InTheRsfWait:
      EXPECT_GT(pb8[0], got.rsf_clear);
      EXPECT_LT(pb8[0], got.cnf_set);
      break;
    case InitCase::InThePrescalerWrite:
      EXPECT_GT(pb8[0], got.cnf_clear);
      EXPECT_LT(pb8[0], got.cnf_clear + 3 * kLsePeriod);
      break;
  }
  // Taken once: the next change comes a second after the new phase began,
  // and from there one per second.
  EXPECT_GE(pb8[1], got.cnf_clear + seconds(1)) << "the event was taken again";
  EXPECT_LE(pb8[1], got.cnf_clear + seconds(1) + 4 * kLsePeriod + kEventLatency);
  EXPECT_EQ(pb8[2] - pb8[1], seconds(1));
  EXPECT_EQ(hrtc_state(run), 1u) << "HAL_RTC_Init completed: HAL_RTC_STATE_READY";
}

INSTANTIATE_TEST_SUITE_P(Steps, SecondEventInsideRtcInit, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace vboard::testing
