// Board reports: kept once each, and a bounded number of them.
#include <gtest/gtest.h>

#include <string>

#include "common/diagnostics.h"

namespace vboard {
namespace {

// A program walking through unmodelled addresses makes a new message at each
// one: the list stops growing at its bound, with one report that says so and
// counts the dropped ones. The stuck report that ends the run is kept past it.
TEST(Diagnostics, KeepsEachMessageOnceAndABoundedNumberButAlwaysTheStuckReport) {
  Diagnostics d;
  d.report(Diagnostics::Kind::Unmodelled, "write at 0x40000000");
  d.report(Diagnostics::Kind::Unmodelled, "write at 0x40000000");
  EXPECT_EQ(d.reports().size(), 1u);
  for (std::uint32_t n = 1; n < 100'000; ++n) d.report(Diagnostics::Kind::Unmodelled, "write at " + std::to_string(n));
  ASSERT_EQ(d.reports().size(), Diagnostics::kMaxReports + 1);
  EXPECT_EQ(d.reports().back().kind, Diagnostics::Kind::Warning);
  const std::size_t dropped = 100'000 - Diagnostics::kMaxReports;
  EXPECT_EQ(d.dropped(), dropped);
  EXPECT_EQ(d.reports().back().message,
            std::to_string(Diagnostics::kMaxReports) + " different reports: " + std::to_string(dropped) + " more dropped");
  d.report(Diagnostics::Kind::Unmodelled, "write at 7");  // kept before the cap: not dropped again
  EXPECT_EQ(d.dropped(), dropped);
  d.report(Diagnostics::Kind::Stuck, "program stuck in HardFault handler at PC 0x08000100, CFSR 0x00020000");
  ASSERT_EQ(d.reports().size(), Diagnostics::kMaxReports + 2);
  EXPECT_EQ(d.reports().back().kind, Diagnostics::Kind::Stuck);
  EXPECT_TRUE(d.any(Diagnostics::Kind::Stuck));
  d.report(Diagnostics::Kind::Stuck, "program stuck in HardFault handler at PC 0x08000100, CFSR 0x00020000");
  EXPECT_EQ(d.reports().size(), Diagnostics::kMaxReports + 2) << "once, as any other";
}

}  // namespace
}  // namespace vboard
