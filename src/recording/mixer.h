#pragma once
// The recording worker's side of the two sample queues: takes each pass's
// samples from the sources in use, keeps them in step, and mixes them into
// the file's 16-bit samples. All buffers are made once, so a pass allocates
// nothing.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "recording/sample_queue.h"
#include "recording/source_alignment.h"

namespace corvamote::recording {

class Mixer {
 public:
  static constexpr size_t max_pass_samples = 3200;
  static constexpr size_t max_tail_samples = 16000;

  // `longest_delivery`: samples of the file in the longest delivery a source
  // makes, which sets what each keeps in hand.
  Mixer(std::shared_ptr<SampleQueue> system, std::shared_ptr<SampleQueue> mic, bool use_system, bool use_mic,
        size_t longest_delivery = SourceAlignment::usual_delivery);

  // The file's clock starts: whatever the sources delivered before is dropped.
  void start_clock();
  // The next `n` samples of the file (at most max_pass_samples); a source
  // that has fewer gives silence for the rest.
  std::span<const int16_t> pass(size_t n);
  // What the sources in use still hold, at most max_tail_samples; empties
  // their queues.
  std::span<const int16_t> tail();

 private:
  struct Source {
    std::shared_ptr<SampleQueue> queue;
    bool used = false;
    SourceAlignment alignment;
    std::vector<float> taken;
  };

  static size_t take(Source& source, size_t n);
  static size_t take_all(Source& source);
  std::span<const int16_t> mix(size_t n, size_t system_count, size_t mic_count);

  Source system_;
  Source mic_;
  std::vector<int16_t> out_;
};

}  // namespace corvamote::recording