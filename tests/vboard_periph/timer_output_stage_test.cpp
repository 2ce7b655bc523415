// The timer's output stage on its own: the reference manual's table of output
// control bits for complementary channels with break, row by row, under every
// polarity, idle level and reference; and the dead-time generator's timing.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "periph/timer_output_stage.h"
#include "periph/timer_registers.h"

namespace vboard {
namespace {

using namespace tim;

// What one output of a pair shows, as the table writes it.
enum class Shows {
  NotDriven,  // output disabled, the pin left to the port
  Ref,        // OCxREF xor its own polarity (OCxN alone is not inverted)
  DeadTime,   // the dead-time generator's output (OCxREF / its complement, delayed) xor polarity
  Inactive,   // off-state: its polarity, the inactive level
  OffState,   // MOE just cleared: the inactive level for a dead time, then the idle level OISx / OISxN
};

struct Row {
  bool moe, ossi, ossr, e, ne;
  Shows oc, ocn;
};

using S = Shows;
constexpr Row kTable[] = {
    // MOE = 1 (OSSI has no effect)
    {1, 0, 0, 0, 0, S::NotDriven, S::NotDriven},
    {1, 0, 0, 0, 1, S::NotDriven, S::Ref},
    {1, 0, 0, 1, 0, S::Ref, S::NotDriven},
    {1, 0, 0, 1, 1, S::DeadTime, S::DeadTime},
    {1, 0, 1, 0, 0, S::NotDriven, S::NotDriven},
    {1, 0, 1, 0, 1, S::Inactive, S::Ref},
    {1, 0, 1, 1, 0, S::Ref, S::Inactive},
    {1, 0, 1, 1, 1, S::DeadTime, S::DeadTime},
    {1, 1, 0, 0, 1, S::NotDriven, S::Ref},
    {1, 1, 1, 1, 0, S::Ref, S::Inactive},
    {1, 1, 1, 1, 1, S::DeadTime, S::DeadTime},
    // MOE = 0 (OSSR has no effect)
    {0, 0, 0, 0, 0, S::NotDriven, S::NotDriven},
    {0, 0, 1, 1, 0, S::NotDriven, S::NotDriven},
    {0, 0, 0, 1, 1, S::NotDriven, S::NotDriven},
    {0, 1, 0, 0, 0, S::NotDriven, S::NotDriven},
    {0, 1, 0, 0, 1, S::OffState, S::OffState},
    {0, 1, 1, 1, 0, S::OffState, S::OffState},
    {0, 1, 0, 1, 1, S::OffState, S::OffState},
};

AltOutput expected(Shows shows, bool polarity, bool idle, bool ref, bool generator, bool off_pending) {
  switch (shows) {
    case S::NotDriven: return AltOutput{};
    case S::Ref: return AltOutput{true, ref != polarity};
    case S::DeadTime: return AltOutput{true, generator != polarity};
    case S::Inactive: return AltOutput{true, polarity};
    case S::OffState: return AltOutput{true, off_pending ? polarity : idle};
  }
  return AltOutput{};
}

std::string describe(const Row& row, unsigned bits) {
  return "MOE " + std::to_string(row.moe) + " OSSI " + std::to_string(row.ossi) + " OSSR " + std::to_string(row.ossr) +
         " CCxE " + std::to_string(row.e) + " CCxNE " + std::to_string(row.ne) + ", inputs " + std::to_string(bits);
}

TEST(TimerOutputStage, ComplementaryOutputsFollowTheOutputControlTable) {
  for (const Row& row : kTable) {
    // Every polarity, idle level and reference, the generator settled on the
    // reference or in a dead time (both outputs low), MOE's off state pending or over.
    for (unsigned bits = 0; bits < 128; ++bits) {
      OutputControl c;
      c.moe = row.moe, c.ossi = row.ossi, c.ossr = row.ossr, c.e = row.e, c.ne = row.ne;
      c.p = bits & 1, c.np = bits & 2, c.ois = bits & 4, c.oisn = bits & 8;
      ChannelSignals s;
      s.ref = bits & 16;
      const bool in_dead_time = bits & 32;
      s.dt_oc = !in_dead_time && s.ref;
      s.dt_ocn = !in_dead_time && !s.ref;
      s.off_pending = bits & 64;
      const PairOutput want{expected(row.oc, c.p, c.ois, s.ref, s.dt_oc, s.off_pending),
                            expected(row.ocn, c.np, c.oisn, s.ref, s.dt_ocn, s.off_pending)};
      const PairOutput got = complementary_output(c, s);
      ASSERT_EQ(got.oc, want.oc) << "OCx, " << describe(row, bits);
      ASSERT_EQ(got.ocn, want.ocn) << "OCxN, " << describe(row, bits);
      // Channel 4 has no OCxN: its OCx is the row with CCxNE = 0.
      if (!row.ne) {
        ASSERT_EQ(advanced_single_output(c, s), want.oc) << "OC4, " << describe(row, bits);
      }
    }
  }
}

// Through the stage: the same table reached from CCER, CR2 and BDTR, for
// channel 2 (CC2E at bit 4) with MOE and OSSR, and a general-purpose timer,
// which has no MOE and no OCxN.
TEST(TimerOutputStage, OutputsDecodeTheRegisters) {
  OutputStage advanced(true), general(false);
  advanced.reset();
  general.reset();
  const std::array<bool, 4> refs{false, true, false, true};
  const std::uint32_t ccer = (1u << (4 + kCcNE)) | (1u << (4 + kCcNP)) | (1u << (12 + kCcE)) | (1u << (12 + kCcP));
  const auto a = advanced.outputs(refs, ccer, 0, kMoe | kOssr);
  EXPECT_EQ(a[1], (AltOutput{true, false})) << "CC2 off-state: CC2P = 0";
  EXPECT_EQ(a[5], (AltOutput{true, false})) << "CC2N alone: ref 1 xor CC2NP 1";
  EXPECT_EQ(a[3], (AltOutput{true, false})) << "CC4: ref 1 xor CC4P 1";
  EXPECT_EQ(a[0], AltOutput{});
  EXPECT_EQ(a[4], AltOutput{});
  const auto g = general.outputs(refs, ccer, 0, 0);
  EXPECT_EQ(g[1], AltOutput{}) << "CC2NE means nothing on a general-purpose timer";
  EXPECT_EQ(g[3], (AltOutput{true, false}));
  EXPECT_EQ(g[5], AltOutput{});
  EXPECT_EQ(advanced.outputs(refs, ccer, 0, 0)[3], AltOutput{}) << "without MOE or OSSI, not driven";
}

// Each reference edge drops one generator output at once and raises the other
// a dead time later; a pulse shorter than the dead time never raises OCx.
TEST(TimerOutputStage, DeadTimeGeneratorDelaysEachRisingEdge) {
  constexpr SimDuration dt = 10;
  OutputStage stage(true);
  stage.reset();
  const std::uint32_t ccer = (1u << kCcE) | (1u << kCcNE);
  const auto levels = [&] {
    const auto o = stage.outputs({true, false, false, false}, ccer, 0, kMoe);
    return std::pair{o[0].high, o[4].high};
  };
  stage.reference_changed(0, true, 100, dt);
  EXPECT_EQ(levels(), std::pair(false, false)) << "both low in the dead time";
  EXPECT_EQ(stage.next_edge(), 110u);
  EXPECT_FALSE(stage.settled(0, true));
  stage.edges_at(110);
  EXPECT_EQ(levels(), std::pair(true, false));
  EXPECT_TRUE(stage.settled(0, true));
  EXPECT_EQ(stage.next_edge(), kNever);
  // Low at 200, high again at 205: OCxN's rise (due 210) is cancelled, OCx's comes at 215.
  stage.reference_changed(0, false, 200, dt);
  stage.reference_changed(0, true, 205, dt);
  EXPECT_EQ(stage.next_edge(), 215u);
  stage.edges_at(215);
  EXPECT_EQ(levels(), std::pair(true, false)) << "OCxN never rose";
  // MOE cleared: the off state lasts a dead time.
  stage.main_output_disabled(300, dt);
  EXPECT_EQ(stage.next_edge(), 310u);
  const std::uint32_t cr2 = 1u << kOisShift;  // OIS1
  EXPECT_EQ(stage.outputs({}, ccer, cr2, kOssi)[0], (AltOutput{true, false})) << "inactive first";
  stage.edges_at(310);
  EXPECT_EQ(stage.outputs({}, ccer, cr2, kOssi)[0], (AltOutput{true, true})) << "then OIS1";
}

}  // namespace
}  // namespace vboard
