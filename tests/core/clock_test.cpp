#include "core/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvamote {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesOnlyWhenAdvancedFarEnough) {
  ManualClock clock(1000);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(20ms);
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(19ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.unix_millis(), 1020);
}

TEST(ManualClock, AStoppableSleepWakesAtItsDeadline) {
  ManualClock clock;
  std::stop_source stop;
  auto sleeping = std::async(std::launch::async, [&] { return clock.sleep_until(clock.steady_now() + 20ms, stop.get_token()); });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(20ms);
  EXPECT_TRUE(sleeping.get());
}

// Neither clock lets a stoppable sleep run on to its deadline once a stop is
// requested, before or during the sleep.
TEST(Clock, AStopRequestEndsASleepAtOnce) {
  ManualClock manual;
  for (Clock* clock : {static_cast<Clock*>(&manual), &system_clock()}) {
    std::stop_source stop;
    auto sleeping =
        std::async(std::launch::async, [&] { return clock->sleep_until(clock->steady_now() + 1h, stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    ASSERT_EQ(sleeping.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sleeping.get());
    EXPECT_FALSE(clock->sleep_until(clock->steady_now() + 1h, stop.get_token()));
  }
  EXPECT_EQ(manual.sleepers(), 0);
}

TEST(SystemClock, ReportsEpochMilliseconds) {
  auto now = system_clock().unix_millis();
  EXPECT_GT(now, 1'600'000'000'000);
  auto before = system_clock().steady_now();
  system_clock().sleep_for(5ms);
  EXPECT_GE(system_clock().steady_now() - before, 5ms);
}

}  // namespace
}  // namespace corvamote
