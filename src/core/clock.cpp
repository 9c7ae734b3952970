#include "core/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvamote {

namespace {

class SystemClock final : public Clock {
 public:
  int64_t unix_millis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  steady_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(steady_point deadline) override { std::this_thread::sleep_until(deadline); }
  bool sleep_until(steady_point deadline, const std::stop_token& stop) override {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // Nothing but the stop request notifies: the wait ends at the deadline or at the request.
    stopped.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(int64_t unix_millis_at_start) : start_unix_millis_(unix_millis_at_start) {}

int64_t ManualClock::unix_millis() {
  std::lock_guard lock(mutex_);
  return start_unix_millis_ + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count();
}

Clock::steady_point ManualClock::now_locked() const {
  return steady_point{} + std::chrono::duration_cast<steady_point::duration>(elapsed_);
}

Clock::steady_point ManualClock::steady_now() {
  std::lock_guard lock(mutex_);
  return now_locked();
}

void ManualClock::sleep_until(steady_point deadline) {
  std::unique_lock lock(mutex_);
  if (deadline <= now_locked()) return;
  auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_locked() >= deadline; });
  deadlines_.erase(entry);
  changed_.notify_all();
}

bool ManualClock::sleep_until(steady_point deadline, const std::stop_token& stop) {
  // Made before the lock is taken, and so destroyed after it is released: the
  // callback takes the lock itself, also when it runs at once.
  std::stop_callback wake(stop, [this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  if (deadline <= now_locked()) return true;
  auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, [&] { return stop.stop_requested() || now_locked() >= deadline; });
  deadlines_.erase(entry);
  changed_.notify_all();
  return !stop.stop_requested();
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by;
  changed_.notify_all();
}

int ManualClock::sleepers() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(deadlines_.size());
}

}  // namespace corvamote
