#include "recording/source_alignment.h"

#include <algorithm>

namespace corvamote::recording {

SourceAlignment::SourceAlignment(size_t longest_delivery)
    : longest_delivery_(longest_delivery),
      margin_(margin_for(longest_delivery)),
      burst_backlog_(burst_backlog_for(longest_delivery)) {}

SourceAlignment::Share SourceAlignment::before_pass(size_t wanted, size_t queued) {
  if (mixed_) return {0, wanted};
  if (queued < wanted + margin_) return {0, 0};
  mixed_ = true;
  return {drop_to_margin(queued - wanted, silence_written_), wanted};
}

size_t SourceAlignment::after_pass(size_t wanted, size_t taken, size_t backlog) {
  const size_t missing = wanted - std::min(taken, wanted);
  silence_written_ += missing;
  if (mixed_ && missing > 0) {
    silence_owed_ += missing;
    window_fell_short_ = true;
  }
  window_min_backlog_ = std::min(window_min_backlog_, backlog);
  window_filled_ += wanted;
  if (window_filled_ < window) return 0;

  // A backlog above the margin after the source fell short is its missed
  // audio come late, however small.
  const uint64_t most = window_min_backlog_ > burst_backlog_ ? silence_written_ : silence_owed_;
  const size_t drop = drop_to_margin(window_min_backlog_, most);
  // A whole window without falling short: whatever did not come by now was
  // lost, not late.
  if (!window_fell_short_) silence_owed_ = 0;
  window_fell_short_ = false;
  window_filled_ = 0;
  window_min_backlog_ = SIZE_MAX;
  return drop;
}

size_t SourceAlignment::drop_to_margin(size_t backlog, uint64_t most) {
  if (backlog <= margin_) return 0;
  const auto drop = static_cast<size_t>(std::min<uint64_t>(most, backlog - margin_));
  silence_written_ -= drop;
  silence_owed_ -= std::min<uint64_t>(silence_owed_, drop);
  return drop;
}

void SourceAlignment::reset() { *this = SourceAlignment(longest_delivery_); }

}  // namespace corvamote::recording