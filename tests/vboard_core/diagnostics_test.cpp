// Board reports: kept once each, and a bounded number of them.
#include <gtest/gtest.h>

#include <string>

#include "core/diagnostics.h"

namespace vboard {
namespace {

// A program walking through unmodelled addresses makes a new message at each
// one: the list stops growing at its bound, with one report that says so.
TEST(Diagnostics, KeepsEachMessageOnceAndABoundedNumber) {
  Diagnostics d;
  d.report(Diagnostics::Kind::Unmodelled, "write at 0x40000000");
  d.report(Diagnostics::Kind::Unmodelled, "write at 0x40000000");
  EXPECT_EQ(d.reports().size(), 1u);
  for (std::uint32_t n = 1; n < 100'000; ++n) d.report(Diagnostics::Kind::Unmodelled, "write at " + std::to_string(n));
  ASSERT_EQ(d.reports().size(), Diagnostics::kMaxReports + 1);
  EXPECT_EQ(d.reports().back().kind, Diagnostics::Kind::Warning);
  EXPECT_EQ(d.reports().back().message, std::to_string(Diagnostics::kMaxReports) +
                                            " different reports: no more are kept or shown");
  d.report(Diagnostics::Kind::Stuck, "program stuck");
  EXPECT_EQ(d.reports().size(), Diagnostics::kMaxReports + 1);
}

}  // namespace
}  // namespace vboard
