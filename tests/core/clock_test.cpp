#include "core/clock.h"

#include <gtest/gtest.h>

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

TEST(SystemClock, ReportsEpochMilliseconds) {
  auto now = system_clock().unix_millis();
  EXPECT_GT(now, 1'600'000'000'000);
  auto before = system_clock().steady_now();
  system_clock().sleep_for(5ms);
  EXPECT_GE(system_clock().steady_now() - before, 5ms);
}

}  // namespace
}  // namespace corvamote
