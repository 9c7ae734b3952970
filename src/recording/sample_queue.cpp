/*
 * Keeps samples in a circular buffer, where head_ marks the oldest one and the contents may wrap
 * past the end. Pushes and pops therefore copy up to two pieces. The queue's append drops and
 * pushes under one lock, so no reader sees the state between.
 */
#include "recording/sample_queue.h"

#include <algorithm>
#include <cstring>

namespace corvamote::recording {

SampleRing::SampleRing(size_t capacity) : buffer_(std::max<size_t>(capacity, 1)) {}

void SampleRing::grow(size_t needed) {
  std::vector<float> bigger(std::max(needed, buffer_.size() * 2));
  const size_t kept = size_;
  // Popping straightens a wrapped ring into the new buffer but also empties it, hence the saved
  // count.
  pop_front(kept, bigger.data());
  buffer_.swap(bigger);
  head_ = 0;
  size_ = kept;
}

void SampleRing::push_back(std::span<const float> samples) {
  if (samples.empty()) return;
  const size_t new_size = size_ + samples.size();
  if (new_size > buffer_.size()) grow(new_size);
  const size_t capacity = buffer_.size();
  size_t tail = head_ + size_;
  // With capacity 10, head 7 and 5 samples held, tail is 12, so writing starts at index 2.
  if (tail >= capacity) tail -= capacity;
  const size_t first = std::min(samples.size(), capacity - tail);
  std::memcpy(buffer_.data() + tail, samples.data(), first * sizeof(float));
  std::memcpy(buffer_.data(), samples.data() + first, (samples.size() - first) * sizeof(float));
  size_ = new_size;
}

size_t SampleRing::pop_front(size_t count, float* out) {
  count = std::min(count, size_);
  // `out` may be null when nothing is asked for, and memcpy takes no null.
  if (count == 0) return 0;
  const size_t capacity = buffer_.size();
  const size_t first = std::min(count, capacity - head_);
  std::memcpy(out, buffer_.data() + head_, first * sizeof(float));
  std::memcpy(out + first, buffer_.data(), (count - first) * sizeof(float));
  drop_front(count);
  return count;
}

size_t SampleRing::drop_front(size_t count) {
  count = std::min(count, size_);
  head_ += count;
  if (head_ >= buffer_.size()) head_ -= buffer_.size();
  size_ -= count;
  if (size_ == 0) head_ = 0;
  return count;
}

void SampleRing::clear() {
  head_ = 0;
  size_ = 0;
}

void SampleQueue::append_keeping_newest(std::span<const float> block) {
  with_samples([&](SampleRing& ring) {
    // Trimming precedes the push: 50,000 queued loses 2,000, and a block of 320 then leaves
    // 48,320.
    if (ring.size() > newest_kept) ring.drop_front(ring.size() - newest_kept);
    ring.push_back(block);
  });
}

}  // namespace corvamote::recording
