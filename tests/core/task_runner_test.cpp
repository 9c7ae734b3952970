#include "core/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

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

size_t threads_of_this_process() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(TaskRunner, AFloodOfTasksWaitsForItsFixedThreads) {
  TaskRunner runner(4);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int running = 0, most = 0, ran = 0;
  const auto spawn_blocked = [&](int tasks) {
    for (int i = 0; i < tasks; ++i) {
      runner.spawn([&] {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        --running;
        ++ran;
      });
    }
  };
  // The pool's threads all busy, then a flood: it adds no thread.
  spawn_blocked(4);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return running >= 4; }));
  }
  const size_t threads_with_the_pool_busy = threads_of_this_process();
  spawn_blocked(196);
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(threads_of_this_process(), threads_with_the_pool_busy);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running, 4);
    released = true;
    changed.notify_all();
  }
  runner.wait_idle();
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(most, 4);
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
