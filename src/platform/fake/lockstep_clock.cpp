#include "platform/fake/lockstep_clock.h"

namespace corvamote::platform {

namespace {
constexpr std::chrono::seconds patience{10};
}

LockstepClock::LockstepClock(int64_t unix_millis_at_start) : start_unix_millis_(unix_millis_at_start) {}

int64_t LockstepClock::unix_millis() {
  std::lock_guard lock(mutex_);
  return start_unix_millis_ + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count();
}

Clock::steady_point LockstepClock::steady_now() {
  std::lock_guard lock(mutex_);
  return steady_point{} + std::chrono::duration_cast<steady_point::duration>(elapsed_);
}

void LockstepClock::sleep_until(steady_point deadline) {
  std::unique_lock lock(mutex_);
  const auto now = [&] { return steady_point{} + std::chrono::duration_cast<steady_point::duration>(elapsed_); };
  if (deadline <= now()) return;
  auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, [&] { return now() >= deadline; });
  deadlines_.erase(entry);
  changed_.notify_all();
}

bool LockstepClock::step(int threads, std::chrono::nanoseconds by) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, patience, [&] { return static_cast<int>(deadlines_.size()) >= threads; }))
    return false;
  elapsed_ += by;
  const auto now = steady_point{} + std::chrono::duration_cast<steady_point::duration>(elapsed_);
  changed_.notify_all();
  if (!changed_.wait_for(lock, patience, [&] { return deadlines_.empty() || *deadlines_.begin() > now; }))
    return false;
  // The woken threads have done their work once they all sleep again.
  return changed_.wait_for(lock, patience, [&] { return static_cast<int>(deadlines_.size()) >= threads; });
}

void LockstepClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by;
  changed_.notify_all();
}

}  // namespace corvamote::platform
