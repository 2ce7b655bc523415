// The HAL's timer clock-source selection and one-pulse set-up, read back
// from the registers of a stopped TIM2 on a test image.
#include <gtest/gtest.h>

#include "program_run.h"
#include "tim_clock_probe/results.h"

namespace vboard::testing {
namespace {
// The numeric values of the HAL's HAL_OK, HAL_ERROR and HAL_BUSY, compared with the raw status
// words the image stores.
constexpr std::uint32_t kOk = 0, kError = 1, kBusy = 2;

// Register values left after one call; `what` only labels a failure. SMCR 0x7300, for example, is
// ECE (0x4000), ETPS = 3 for /8 (0x3000) and ETF = 3 (0x0300), so the TS and SMS bits of the
// starting 0xFF77 must be gone.
struct Expected {
  const char* what;
  std::uint32_t status, smcr, ccmr1, ccer;
};

// In the order of the image's cases. Every call starts from SMCR = 0xFF77.
const Expected kCases[] = {
    {"internal clock clears slave mode, trigger and ETR", kOk, 0x0000, 0, 0},
    {"ETR mode 2, inverted, filter 15: ETP, ECE, ETF", kOk, 0xCF00, 0, 0},
    {"ETR mode 2, prescaler /8, filter 3", kOk, 0x7300, 0, 0},
    {"ETR mode 1: ETR settings, TS = ETRF, SMS = external clock 1", kOk, 0x9577, 0, 0},
    {"TI1 falling, filter 4: CC1S input, IC1F, CC1P; TS = TI1FP1", kOk, 0x0057, 0x0041, 0x0002},
    {"TI2 rising, filter 10: CC2S input, IC2F; TS = TI2FP2", kOk, 0x0067, 0xA100, 0},
    {"TI1 both edges, filter 2: TS = TI1F_ED", kOk, 0x0047, 0x0021, 0},
    {"ITR1", kOk, 0x0017, 0, 0},
    {"ITR3", kOk, 0x0037, 0, 0},
    {"filter 16 refused, internal clock left", kError, 0x0000, 0, 0},
    {"ETR polarity for TI1 refused", kError, 0x0000, 0, 0},
    {"unknown source refused", kError, 0x0000, 0, 0},
    {"locked handle: busy, nothing written", kBusy, 0xFF77, 0, 0},
};
using tim_clock_probe::kCaseCount;
// Rows pair with the image's cases by index alone: this catches a differing count, not a differing
// order.
static_assert(sizeof(kCases) / sizeof(kCases[0]) == kCaseCount, "one expectation per case of the image");

// GoogleTest builds a new fixture for each test, so each one runs the image afresh and reads its
// own snapshot of the results.
class HalTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.run_until(milliseconds(20));
    r_ = run_.ram_object<tim_clock_probe::Results>("probe_results");
    // Stops here if the image had not finished by 20 ms; a fatal failure in SetUp skips the test
    // body, so partial results are never compared.
    ASSERT_EQ(r_.done, probe::kDone);
  }
  ProgramRun run_ = ProgramRun::test_image("tim_clock_probe");
  tim_clock_probe::Results r_{};
};

TEST_F(HalTimer, ConfigClockSourceWritesEachSourceAndRefusesBadRecords) {
  for (unsigned k = 0; k < kCaseCount; ++k) {
    SCOPED_TRACE(kCases[k].what);
    EXPECT_EQ(r_.cases[k].status, kCases[k].status);
    EXPECT_EQ(r_.cases[k].smcr, kCases[k].smcr) << "SMCR";
    EXPECT_EQ(r_.cases[k].ccmr1, kCases[k].ccmr1) << "CCMR1";
    EXPECT_EQ(r_.cases[k].ccer, kCases[k].ccer) << "CCER";
  }
}

TEST_F(HalTimer, OnePulseInitSetsOrClearsOpmAndForcesAnUpdate) {
  const tim_clock_probe::OnePulse& p = r_.one_pulse;
  EXPECT_EQ(p.single_status, kOk);
  // Mask 0x9 covers OPM (bit 3) and CEN (bit 0), so 0x8 checks both at once.
  EXPECT_EQ(p.single_cr1 & 0x9u, 0x8u) << "CR1: OPM set, counter still stopped";
  EXPECT_EQ(p.single_sr & 0x1u, 0x1u) << "SR: the update forced by the time base set UIF";
  EXPECT_EQ(p.repetitive_cr1 & 0x8u, 0u) << "repetitive mode clears OPM";
  EXPECT_EQ(p.missing_handle_status, kError) << "missing handle";
}

}  // namespace
}  // namespace vboard::testing
