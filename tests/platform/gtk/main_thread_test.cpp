/*
 * Checks how work reaches the main thread, with the thread that runs the test playing that part.
 * Other threads hand over closures through post, or through run_and_wait, which blocks them until
 * the work has run or stop turns it away. Queued work needs the test to iterate the default GLib
 * context, so the order of iterating, stopping and joining decides whether a test can end at all.
 */
#include "platform/gtk/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvamote::platform::gtk {
namespace {

// Iterates the default main context until the condition holds (at most 5 s).
template <class Condition>
bool iterate_until(Condition condition) {
  gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!condition() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  // Asks once more, so that a condition met by the last iteration counts even when the deadline
  // has passed.
  return condition();
}

TEST(MainThreadTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
  MainThread main;
  const auto main_id = std::this_thread::get_id();
  // Needs no lock: the queued closures append to it on the main thread, and the test reads it
  // there too, after the join.
  std::vector<int> order;
  std::atomic<bool> waited{false};
  std::atomic<bool> on_main{true};
  std::thread worker([&] {
    EXPECT_FALSE(main.is_current());
    for (int i = 0; i < 3; ++i) main.post([&, i] {
      order.push_back(i);
      on_main = on_main && std::this_thread::get_id() == main_id;
    });
    EXPECT_TRUE(main.run_and_wait([&] { order.push_back(3); }));
    waited = true;
  });
  // Iterating comes before the join, because the worker blocks in run_and_wait until this thread
  // runs its work; joining first would hang both.
  EXPECT_TRUE(iterate_until([&] { return waited.load(); }));
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(on_main);
}

TEST(MainThreadTest, OnTheMainThreadItselfAQueryRunsAtOnce) {
  MainThread main;
  EXPECT_TRUE(main.is_current());
  bool ran = false;
  // Nothing iterates the context here, so work that was merely queued would leave this call
  // waiting for ever.
  EXPECT_TRUE(main.run_and_wait([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(MainThreadTest, StoppingReleasesEveryWaiterWithoutRunningItsWork) {
  MainThread main;
  std::atomic<int> released{0};
  std::atomic<bool> ran{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] {
    if (!main.run_and_wait([&] { ran = true; })) ++released;
  });
  // Give the waiters time to queue their work, then end without iterating.
  g_usleep(100 * 1000);
  // The waiters sit in run_and_wait until this call releases them with false, so it has to precede
  // the joins.
  main.stop();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 3);
  // A call made after the stop has to return false as well, since no iteration is coming to serve
  // it.
  std::thread late([&] { EXPECT_FALSE(main.run_and_wait([&] { ran = true; })); });
  late.join();
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);  // nothing left to run
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvamote::platform::gtk
