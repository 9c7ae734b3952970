/*
 * Both ends share one mutex-guarded state, which lives until the later of them is gone. The sender
 * stores a result or its own departure and wakes the receiver, which takes the result out or gives
 * up on departure, timeout or flag.
 */
#include "recording/init_channel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace corvamote::recording {

namespace detail {

struct InitChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Status> result;
  // Stays set after the receiver has taken the result, so a second send fails even then.
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace detail

namespace {
// How often a wait looks at the clock and the give-up flag: the clock may be
// one that tests move by hand, which wakes no condition variable.
constexpr std::chrono::milliseconds poll_interval{5};
}  // namespace

InitSender::InitSender(std::shared_ptr<detail::InitChannelState> state) : state_(std::move(state)) {}

InitSender::~InitSender() {
  // A moved-from sender has no state and must not close the channel its successor holds.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the lock, so a receiver between its check and its wait cannot miss the wake-up.
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
}

bool InitSender::send(Status result) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone || state_->sent) return false;
    state_->sent = true;
    state_->result = std::move(result);
  }
  state_->changed.notify_all();
  return true;
}

InitReceiver::InitReceiver(std::shared_ptr<detail::InitChannelState> state) : state_(std::move(state)) {}

InitReceiver::~InitReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Needs no notification, as send never waits.
  state_->receiver_gone = true;
}

std::optional<Status> InitReceiver::receive_for(Clock& clock, std::chrono::nanoseconds timeout,
                                                const std::atomic<bool>* give_up) {
  const auto deadline = clock.steady_now() + timeout;
  std::unique_lock lock(state_->mutex);
  while (true) {
    // Looked at before sender_gone: a sender that sends and ends at once still gets its result
    // through, even with a zero timeout.
    if (state_->result) {
      auto result = std::move(*state_->result);
      state_->result.reset();
      return result;
    }
    if (state_->sender_gone) return std::nullopt;
    if (give_up && give_up->load()) return std::nullopt;
    const auto now = clock.steady_now();
    if (now >= deadline) return std::nullopt;
    // Wakes at least every 5 ms to recheck, or sooner when less time is left: 2 ms before the
    // deadline it waits 2 ms.
    state_->changed.wait_for(lock, std::min<std::chrono::nanoseconds>(deadline - now, poll_interval));
  }
}

std::pair<InitSender, InitReceiver> make_init_channel() {
  auto state = std::make_shared<detail::InitChannelState>();
  return {InitSender(state), InitReceiver(state)};
}

}  // namespace corvamote::recording
