/*
 * Feeds pin changes to a PinTrace by hand and compares the text it writes, then counts how often
 * it flushes the stream behind it.
 */
#include "output/pin_trace.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vboard {
namespace {

constexpr PinId kPA0{0, 0};
constexpr PinId kPB8{1, 8};
constexpr PinId kPC13{2, 13};

TEST(PinTrace, OneLinePerChange) {
  std::ostringstream out;
  PinTrace trace(out);
  trace.on_pin_change(kPB8, PinLevel::Low, 0);
  trace.on_pin_change(kPA0, PinLevel::High, 0);
  trace.on_pin_change(kPC13, PinLevel::Floating, 0);
  // 12 345 ns is 284 713 228.8 quanta, so the next whole quantum is used; one quantum less would
  // print 2.000012344, since times round down.
  trace.on_pin_change(kPB8, PinLevel::High, seconds(2) + 284'713'229);  // + 12 345 ns
  trace.on_pin_change(kPA0, PinLevel::Low, seconds(86'400) + period_of(72'000'000));
  EXPECT_EQ(out.str(),
            "0.000000000 PB8 0\n"
            "0.000000000 PA0 1\n"
            "0.000000000 PC13 z\n"
            "2.000012345 PB8 1\n"
            "86400.000000013 PA0 0\n");
}

// Counts flushes reaching the buffer.
class CountingBuf : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  // std::ostream::flush arrives here through pubsync, so the count sees explicit flushes and not
  // plain writes.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

TEST(PinTrace, FlushesEachLineOnlyWhenAsked) {
  for (bool flush : {false, true}) {
    CountingBuf buf;
    std::ostream out(&buf);
    PinTrace trace(out, flush);
    trace.on_pin_change(kPB8, PinLevel::Low, 0);
    trace.on_pin_change(kPB8, PinLevel::High, seconds(1));
    EXPECT_EQ(buf.syncs, flush ? 2 : 0) << "flush_each_line=" << flush;
  }
}

}  // namespace
}  // namespace vboard
