#pragma once
// Time as a dependency: the recorder, the watcher and the session code ask a
// Clock, so tests can run them on a clock they move by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>

namespace corvamote {

class Clock {
 public:
  using steady_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (UTC).
  virtual int64_t unix_millis() = 0;
  // A monotonic instant for measuring intervals.
  virtual steady_point steady_now() = 0;
  virtual void sleep_until(steady_point deadline) = 0;
  // The same, but a stop request ends the sleep at once: true when the
  // deadline came, false when stopped (also when stopped already).
  virtual bool sleep_until(steady_point deadline, const std::stop_token& stop) = 0;

  void sleep_for(std::chrono::nanoseconds duration) { sleep_until(steady_now() + duration); }
};

// The operating system's clocks.
Clock& system_clock();

// A clock that stands still until the test advances it. Sleepers wake when the
// time they wait for has been reached.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t unix_millis_at_start = 1'700'000'000'000);

  int64_t unix_millis() override;
  steady_point steady_now() override;
  void sleep_until(steady_point deadline) override;
  bool sleep_until(steady_point deadline, const std::stop_token& stop) override;

  void advance(std::chrono::nanoseconds by);
  // How many threads are asleep on this clock right now.
  int sleepers();

 protected:
  // The clock's time; mutex_ is held.
  steady_point now_locked() const;

  std::mutex mutex_;
  // Notified whenever the time moves or a thread falls asleep or wakes.
  std::condition_variable changed_;
  std::chrono::nanoseconds elapsed_{0};
  // The times the sleeping threads wait for, one entry per thread.
  std::multiset<steady_point> deadlines_;

 private:
  int64_t start_unix_millis_;
};

}  // namespace corvamote
