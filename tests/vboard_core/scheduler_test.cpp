// The event queue: order of due events, its size under constant re-arming,
// and the earliest due time it reports between changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "time/scheduler.h"

namespace vboard {
namespace {

// Events re-armed over and over, as a model does at each register write,
// still run once each at their last due time, in due order and by arming
// order among equals; and the entries the re-arming leaves behind do not pile
// up in the queue.
TEST(Scheduler, ReArmingKeepsOrderAndTheQueueSmall) {
  Scheduler scheduler;
  std::vector<std::pair<SimTime, int>> ran;
  constexpr int kEvents = 5;
  std::vector<Scheduler::EventId> ids;
  for (int i = 0; i < kEvents; ++i) ids.push_back(scheduler.create([&ran, i](SimTime due) { ran.push_back({due, i}); }));

  std::mt19937 random(14);
  std::size_t most_queued = 0;
  std::vector<SimTime> last_due(kEvents);
  for (int n = 0; n < 1'000'000; ++n) {
    const int i = static_cast<int>(random() % kEvents);
    last_due[i] = 1000 + random() % 8;  // few distinct times: many ties
    scheduler.arm(ids[i], last_due[i]);
    most_queued = std::max(most_queued, scheduler.queued());
  }
  scheduler.disarm(ids[4]);
  EXPECT_LE(most_queued, 2u * kEvents + 16u + 1u);

  scheduler.run_until(2000);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kEvents - 1));
  for (std::size_t k = 0; k < ran.size(); ++k) {
    EXPECT_EQ(ran[k].first, last_due[ran[k].second]) << "event " << ran[k].second;
    if (k > 0) {
      EXPECT_LE(ran[k - 1].first, ran[k].first) << "in due order";
    }
  }
  EXPECT_EQ(scheduler.next_due(), kNever);
}

TEST(Scheduler, EqualDueTimesRunInArmingOrder) {
  Scheduler scheduler;
  std::vector<int> ran;
  const auto a = scheduler.create([&](SimTime) { ran.push_back(0); });
  const auto b = scheduler.create([&](SimTime) { ran.push_back(1); });
  const auto c = scheduler.create([&](SimTime) { ran.push_back(2); });
  scheduler.arm(a, 10);
  scheduler.arm(b, 10);
  scheduler.arm(c, 10);
  scheduler.arm(a, 10);  // re-armed last: runs last
  scheduler.run_until(10);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 0}));
}

// A plain handler gets its context and due time; one that creates events
// (moving the slots, the std::function callbacks staying put) and arms them
// inside the run sees them run in the same call, in order.
TEST(Scheduler, HandlersCreatingEventsWhileRunning) {
  struct Recorder {
    Scheduler* scheduler;
    std::vector<std::pair<SimTime, int>> ran;
  } recorder{nullptr, {}};
  Scheduler scheduler;
  recorder.scheduler = &scheduler;
  const auto grow = scheduler.create(
      [](void* context, SimTime due) {
        auto& r = *static_cast<Recorder*>(context);
        r.ran.push_back({due, -1});
        for (int i = 0; i < 100; ++i) {
          const auto id = r.scheduler->create([&r, i](SimTime when) { r.ran.push_back({when, i}); });
          r.scheduler->arm(id, due + 100 - i);
        }
      },
      &recorder);
  scheduler.arm(grow, 5);
  scheduler.run_until(200);
  ASSERT_EQ(recorder.ran.size(), 101u);
  EXPECT_EQ(recorder.ran[0], (std::pair<SimTime, int>{5, -1}));
  for (int k = 1; k <= 100; ++k) EXPECT_EQ(recorder.ran[k], (std::pair<SimTime, int>{5 + k, 100 - k}));
  EXPECT_EQ(scheduler.now(), 200u);
}

// next_due() against the plain minimum of the armed due times, through
// random arming (earlier and later), disarming, running (with callbacks that
// re-arm themselves or another event) and time that passes.
TEST(Scheduler, NextDueIsTheEarliestArmedEventAfterEveryChange) {
  Scheduler scheduler;
  constexpr int kEvents = 6;
  std::vector<SimTime> due(kEvents, kNever);
  std::vector<Scheduler::EventId> ids;
  std::mt19937 random(3);
  for (int i = 0; i < kEvents; ++i)
    ids.push_back(scheduler.create([&, i](SimTime when) {
      due[i] = kNever;
      if (random() % 2 == 0) {  // periodic: itself again, later
        due[i] = when + 1 + random() % 50;
        scheduler.arm(ids[i], due[i]);
      } else if (random() % 3 == 0) {  // another one, earlier or later
        const int j = static_cast<int>(random() % kEvents);
        due[j] = when + random() % 20;
        scheduler.arm(ids[j], due[j]);
      }
    }));
  auto earliest = [&] { return *std::min_element(due.begin(), due.end()); };
  for (int n = 0; n < 20'000; ++n) {
    const int i = static_cast<int>(random() % kEvents);
    switch (random() % 4) {
      case 0:
      case 1:
        due[i] = scheduler.now() + random() % 100;
        scheduler.arm(ids[i], due[i]);
        break;
      case 2:
        due[i] = kNever;
        scheduler.disarm(ids[i]);
        break;
      default: scheduler.run_until(scheduler.now() + random() % 40); break;
    }
    ASSERT_EQ(scheduler.next_due(), earliest()) << "step " << n;
  }
}

}  // namespace
}  // namespace vboard
