#include "audio/source_alignment.h"

#include <algorithm>

namespace corvamote::audio {

size_t SourceAlignment::after_pass(size_t wanted, size_t taken, size_t backlog) {
  silence_written_ += wanted - std::min(taken, wanted);
  window_min_backlog_ = std::min(window_min_backlog_, backlog);
  window_filled_ += wanted;
  if (window_filled_ < window) return 0;

  size_t drop = 0;
  if (window_min_backlog_ > burst_backlog) {
    drop = static_cast<size_t>(std::min<uint64_t>(silence_written_, window_min_backlog_ - kept_backlog));
    silence_written_ -= drop;
  }
  window_filled_ = 0;
  window_min_backlog_ = SIZE_MAX;
  return drop;
}

void SourceAlignment::reset() { *this = SourceAlignment(); }

}  // namespace corvamote::audio
