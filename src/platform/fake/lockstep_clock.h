#pragma once
// A clock for tests that runs threads in lock step: it moves only when the
// test says so, and only once every thread it waits for sleeps on it, so each
// thread's work between two sleeps happens between two steps of the test.

#include <chrono>

#include "core/clock.h"

namespace corvamote::platform::fake {

class LockstepClock final : public ManualClock {
 public:
  using ManualClock::ManualClock;

  // Waits until `threads` threads sleep on the clock, moves it on by `by`, and
  // waits until every sleeper whose time came has woken, done its work and
  // gone back to sleep. False when that took more than 10 s of real time (a
  // thread never slept again).
  bool step(int threads, std::chrono::nanoseconds by);
};

}  // namespace corvamote::platform::fake