#include "platform/fake/lockstep_clock.h"

namespace corvamote::platform::fake {

namespace {
constexpr std::chrono::seconds patience{10};
}

bool LockstepClock::step(int threads, std::chrono::nanoseconds by) {
  std::unique_lock lock(mutex_);
  const auto all_asleep = [&] { return static_cast<int>(deadlines_.size()) >= threads; };
  if (!changed_.wait_for(lock, patience, all_asleep)) return false;
  elapsed_ += by;
  const auto now = now_locked();
  changed_.notify_all();
  if (!changed_.wait_for(lock, patience, [&] { return deadlines_.empty() || *deadlines_.begin() > now; }))
    return false;
  // The woken threads have done their work once they all sleep again.
  return changed_.wait_for(lock, patience, all_asleep);
}

}  // namespace corvamote::platform::fake