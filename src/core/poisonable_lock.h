#pragma once
// A lock around a value that is marked poisoned for good when an operation
// leaves it through an exception, so that later callers never see a value an
// operation abandoned half-way.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvamote {

template <class T>
class PoisonableLock {
 public:
  PoisonableLock() = default;
  explicit PoisonableLock(T value) : value_(std::move(value)) {}

  // Runs fn(value) under the lock and gives its result, or none when the lock
  // is poisoned (fn does not run). For an fn without a result: whether it ran.
  // An exception out of fn poisons the lock and goes on to the caller.
  template <class Fn>
  auto with(Fn&& fn) {
    using R = std::invoke_result_t<Fn, T&>;
    std::lock_guard guard(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (poisoned_) return false;
      run(std::forward<Fn>(fn));
      return true;
    } else {
      if (poisoned_) return std::optional<R>();
      return std::optional<R>(run(std::forward<Fn>(fn)));
    }
  }

  bool poisoned() {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  template <class Fn>
  decltype(auto) run(Fn&& fn) {
    try {
      return std::forward<Fn>(fn)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace corvamote
