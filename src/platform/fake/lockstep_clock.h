#pragma once
// A clock for tests that runs threads in lock step: it moves only when the
// test says so, and only once every thread it waits for sleeps on it, so each
// thread's work between two sleeps happens between two steps of the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "core/clock.h"

namespace corvamote::platform {

class LockstepClock final : public Clock {
 public:
  explicit LockstepClock(int64_t unix_millis_at_start = 1'700'000'000'000);

  int64_t unix_millis() override;
  steady_point steady_now() override;
  void sleep_until(steady_point deadline) override;

  // Waits until `threads` threads sleep on the clock, moves it on by `by`, and
  // waits until every sleeper whose time came has woken, done its work and
  // gone back to sleep. False when that took more than 10 s of real time (a
  // thread never slept again).
  bool step(int threads, std::chrono::nanoseconds by);
  // Moves the clock on without waiting for anyone.
  void advance(std::chrono::nanoseconds by);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::nanoseconds elapsed_{0};
  int64_t start_unix_millis_;
  std::multiset<steady_point> deadlines_;
};

}  // namespace corvamote::platform
