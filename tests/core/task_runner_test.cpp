#include "core/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace corvamote {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, ALongTaskDoesNotHoldUpOthers) {
  TaskRunner runner;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocked{0};
  // More waiting tasks than this machine has cores: the pool must grow.
  for (int i = 0; i < 12; ++i) {
    runner.spawn([&, released] {
      ++blocked;
      released.wait();
    });
  }
  std::promise<void> quick_done;
  runner.spawn([&] { quick_done.set_value(); });
  EXPECT_EQ(quick_done.get_future().wait_for(30s), std::future_status::ready);
  release.set_value();
  runner.wait_idle();
  EXPECT_EQ(blocked.load(), 12);
}

TEST(TaskRunner, AThrowingTaskLeavesTheRunnerWorking) {
  TaskRunner runner;
  runner.spawn([] { throw std::runtime_error("boom"); });
  std::atomic<bool> ran{false};
  runner.spawn([&] { ran = true; });
  runner.wait_idle();
  EXPECT_TRUE(ran);
}

TEST(TaskRunner, ABoundedWaitSaysWhetherEveryTaskHasEnded) {
  TaskRunner runner;
  std::promise<void> release;
  runner.spawn([released = release.get_future().share()] { released.wait(); });
  EXPECT_FALSE(runner.wait_idle_for(50ms));
  release.set_value();
  EXPECT_TRUE(runner.wait_idle_for(10s));
}

}  // namespace
}  // namespace corvamote
