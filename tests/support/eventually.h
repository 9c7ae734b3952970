#pragma once
// Waiting for what a test expects to happen on another thread or process.

#include <chrono>
#include <thread>

namespace corvamote::testing {

// Polls until the condition holds. The time-out is a net against a hang, wide
// enough for a machine that other work keeps busy; a condition that holds
// returns at once.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace corvamote::testing
