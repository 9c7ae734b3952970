#pragma once
// Keeps one source in step with the file's clock. When a source falls short,
// the mixer writes silence in its place; when it later delivers the missed
// audio in a burst, that audio belongs to time already written and would put
// the source behind the other one for the rest of the recording. Such a
// backlog, once it has lasted a whole window, is dropped back to a small
// margin, but never more than the silence written for the source, so that a
// source in steady delivery loses nothing.

#include <cstddef>
#include <cstdint>

namespace corvamote::audio {

class SourceAlignment {
 public:
  // A backlog that stays above this for a whole window is a burst of late
  // audio (30 ms); delivery jitter stays below it.
  static constexpr size_t burst_backlog = 480;
  // What is kept queued after a drop (10 ms).
  static constexpr size_t kept_backlog = 160;
  // Samples of the file per window (200 ms).
  static constexpr size_t window = 3200;

  // After a pass wanted `wanted` samples, got `taken` and left `backlog`
  // queued: how many of the queued samples to drop from the front.
  size_t after_pass(size_t wanted, size_t taken, size_t backlog);
  void reset();

 private:
  uint64_t silence_written_ = 0;  // not yet made up by a drop
  size_t window_filled_ = 0;
  size_t window_min_backlog_ = SIZE_MAX;
};

}  // namespace corvamote::audio
