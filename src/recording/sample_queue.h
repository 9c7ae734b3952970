#pragma once
// The samples one source has delivered and the mixer has not taken yet: mono
// 16 kHz floats, first in first out, behind a lock of their own.

#include <cstddef>
#include <span>
#include <vector>

#include "core/poisonable_mutex.h"

namespace corvamote::recording {

// A flat ring of floats; grows only when it must, so steady use allocates
// nothing.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity);

  size_t size() const { return size_; }
  void push_back(std::span<const float> samples);
  // Moves up to `count` samples from the front into `out`; gives how many.
  size_t pop_front(size_t count, float* out);
  // Drops up to `count` samples from the front; gives how many.
  size_t drop_front(size_t count);
  void clear();

 private:
  void grow(size_t needed);

  std::vector<float> buffer_;
  size_t head_ = 0;
  size_t size_ = 0;
};

class SampleQueue {
 public:
  static constexpr size_t reserved_samples = 32000;
  // A source keeps at most this many samples (3 s) queued before it appends.
  static constexpr size_t newest_kept = 48000;

  SampleQueue() : ring_(reserved_samples) {}

  // Runs fn(SampleRing&) under the lock. A queue whose lock was left through
  // an exception runs nothing and gives false: it gives no samples and drops
  // what is appended.
  template <class Fn>
  bool with_samples(Fn&& fn) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return false;
    fn(ring_);
    return true;
  }

  // The capture side: drops the oldest samples beyond `newest_kept`, then
  // appends the block.
  void append_keeping_newest(std::span<const float> block);

 private:
  PoisonableMutex mutex_;
  SampleRing ring_;
};

}  // namespace corvamote::recording