/*
 * Turns the two queues of float samples into one run of 16-bit samples. Each source's samples move
 * into its own `taken` buffer, gaps are filled with zeros, and the mix goes to `out_`. The
 * returned spans look into `out_`, so the next pass() or tail() overwrites them.
 */
#include "recording/mixer.h"

#include <algorithm>

#include "recording/mix_sample.h"

namespace corvamote::recording {

Mixer::Mixer(std::shared_ptr<SampleQueue> system, std::shared_ptr<SampleQueue> mic, bool use_system, bool use_mic,
             size_t longest_delivery)
    : out_(max_tail_samples) {
  system_.queue = std::move(system);
  system_.used = use_system;
  mic_.queue = std::move(mic);
  mic_.used = use_mic;
  for (Source* s : {&system_, &mic_}) {
    s->alignment = SourceAlignment(longest_delivery);
    s->taken.resize(max_tail_samples);
  }
}

void Mixer::start_clock() {
  for (Source* s : {&system_, &mic_}) {
    s->queue->with_samples([](SampleRing& ring) { ring.clear(); });
    s->alignment.reset();
  }
}

size_t Mixer::take(Source& source, size_t n) {
  // A count of 0 makes mix() zero this source's whole share, so it needs no case of its own there.
  if (!source.used) return 0;
  size_t got = 0;
  source.queue->with_samples([&](SampleRing& ring) {
    // The order matters: before_pass judges the length before anything is removed, after_pass what
    // remains once `got` samples are out.
    const auto share = source.alignment.before_pass(n, ring.size());
    ring.drop_front(share.drop);
    got = ring.pop_front(share.take, source.taken.data());
    ring.drop_front(source.alignment.after_pass(n, got, ring.size()));
  });
  return got;
}

size_t Mixer::take_all(Source& source) {
  if (!source.used) return 0;
  size_t got = 0;
  source.queue->with_samples([&](SampleRing& ring) {
    got = ring.pop_front(max_tail_samples, source.taken.data());
    ring.clear();
  });
  return got;
}

std::span<const int16_t> Mixer::pass(size_t n) {
  // Asked for 5000, this gives 3200, so callers must count by the span's size.
  n = std::min(n, max_pass_samples);
  const size_t system_count = take(system_, n);
  const size_t mic_count = take(mic_, n);
  return mix(n, system_count, mic_count);
}

std::span<const int16_t> Mixer::tail() {
  const size_t system_count = take_all(system_);
  const size_t mic_count = take_all(mic_);
  return mix(std::max(system_count, mic_count), system_count, mic_count);
}

std::span<const int16_t> Mixer::mix(size_t n, size_t system_count, size_t mic_count) {
  // A missing sample counts as silence.
  std::fill(system_.taken.begin() + static_cast<std::ptrdiff_t>(system_count),
            system_.taken.begin() + static_cast<std::ptrdiff_t>(std::max(n, system_count)), 0.0f);
  // With n = 320 and 300 samples taken, entries 300 to 319 become zero. The max() keeps the range
  // from running backwards if the count exceeds n.
  std::fill(mic_.taken.begin() + static_cast<std::ptrdiff_t>(mic_count),
            mic_.taken.begin() + static_cast<std::ptrdiff_t>(std::max(n, mic_count)), 0.0f);
  mix_samples(system_.taken.data(), mic_.taken.data(), n, out_.data());
  return {out_.data(), n};
}

}  // namespace corvamote::recording
