#include "recording/source_alignment.h"

#include <algorithm>

namespace corvamote::audio {

SourceAlignment::SourceAlignment(size_t longest_delivery)
    : longest_delivery_(longest_delivery),
      margin_(margin_for(longest_delivery)),
      burst_backlog_(burst_backlog_for(longest_delivery)) {}

SourceAlignment::Share SourceAlignment::before_pass(size_t wanted, size_t queued) {
  if (mixed_) return {0, wanted};
  if (queued < wanted + margin_) return {0, 0};
  mixed_ = true;
  return {drop_to_margin(queued - wanted), wanted};
}

size_t SourceAlignment::after_pass(size_t wanted, size_t taken, size_t backlog) {
  silence_written_ += wanted - std::min(taken, wanted);
  window_min_backlog_ = std::min(window_min_backlog_, backlog);
  window_filled_ += wanted;
  if (window_filled_ < window) return 0;

  const size_t drop = window_min_backlog_ > burst_backlog_ ? drop_to_margin(window_min_backlog_) : 0;
  window_filled_ = 0;
  window_min_backlog_ = SIZE_MAX;
  return drop;
}

size_t SourceAlignment::drop_to_margin(size_t backlog) {
  if (backlog <= margin_) return 0;
  const auto drop = static_cast<size_t>(std::min<uint64_t>(silence_written_, backlog - margin_));
  silence_written_ -= drop;
  return drop;
}

void SourceAlignment::reset() { *this = SourceAlignment(longest_delivery_); }

}  // namespace corvamote::audio
