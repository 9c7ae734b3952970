#pragma once
// Carries one start-up result (success or an error text) from a thread that
// starts something to the one that waits for it. Either end may go away: a
// send nobody waits for fails, a sender that ends without sending closes it.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/result.h"

namespace corvamote::recording {

namespace detail {
struct InitChannelState;
}

class InitSender {
 public:
  explicit InitSender(std::shared_ptr<detail::InitChannelState> state);
  InitSender(InitSender&&) noexcept = default;
  // Closes the channel when no result was sent.
  ~InitSender();

  // False when nobody waits for the result any more.
  bool send(Status result);

 private:
  std::shared_ptr<detail::InitChannelState> state_;
};

class InitReceiver {
 public:
  explicit InitReceiver(std::shared_ptr<detail::InitChannelState> state);
  InitReceiver(InitReceiver&&) noexcept = default;
  ~InitReceiver();

  // The result, or none when `timeout` (measured on `clock`) runs out, when
  // the sender ended without sending, or when `give_up` is set meanwhile.
  std::optional<Status> receive_for(Clock& clock, std::chrono::nanoseconds timeout,
                                    const std::atomic<bool>* give_up = nullptr);

 private:
  std::shared_ptr<detail::InitChannelState> state_;
};

std::pair<InitSender, InitReceiver> make_init_channel();

}  // namespace corvamote::recording