/*
 * Drives one source from opening to stop: packets gather as bytes in a pending buffer, the
 * converter turns them into 16 kHz samples for the queue, and their loudness goes to the level
 * cell. The start-up result is sent once, before the loop begins. From then on a loss is reported
 * only through the lost cell, and the loop switches between reading a stream and retrying its
 * source. The first audio after a loss is queued behind silence for the time away, which keeps the
 * queue's timeline in step with the clock.
 */
#include "recording/capture_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/utf8.h"
#include "recording/sample_conversion.h"

namespace corvamote::recording {

namespace {

constexpr std::chrono::milliseconds data_wait{40};
constexpr int max_packets_per_pass = 32;
constexpr size_t pending_bytes_reserved = 32768;

// When a lost stream's source is tried again: at once, then every
// reopen_interval, and never twice within it, so that a source that fails as
// soon as it opens costs two tries a second, not a busy loop.
class ReopenSchedule {
 public:
  // With tries at 10.0 s, a loss at 10.1 s is due at 10.5 s, while one at 12 s is due at once.
  // Without an earlier try there is nothing to wait for.
  void lost(Clock::steady_point now) { next_ = last_ ? std::max(now, *last_ + reopen_interval) : now; }
  bool due(Clock::steady_point now) const { return now >= next_; }
  void tried(Clock::steady_point now) {
    last_ = now;
    next_ = now + reopen_interval;
  }
  Clock::steady_point next() const { return next_; }

 private:
  std::optional<Clock::steady_point> last_;
  Clock::steady_point next_{};
};

// Samples of the file in a stretch of time, the fraction dropped.
size_t samples_in(std::chrono::nanoseconds stretch) {
  // One sample at 16 kHz lasts 62,500 ns, so 500 ms gives 8000 samples. A zero or negative stretch
  // gives 0 rather than wrapping around in the unsigned type.
  return stretch.count() <= 0 ? 0 : static_cast<size_t>(stretch.count() / 62'500);
}

const char* step_wording(platform::StartStep step) {
  switch (step) {
    case platform::StartStep::system_init: return "could not connect to the sound server";
    case platform::StartStep::device: return "device unavailable";
    case platform::StartStep::audio_client: return "audio client failed";
    case platform::StartStep::init: return "init failed";
    case platform::StartStep::event_handle: return "event handle failed";
    case platform::StartStep::capture_client: return "capture client failed";
    case platform::StartStep::stream_start: return "stream start failed";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return "init failed";
}

// The steps at which a refusal of the microphone is told as such.
bool step_may_refuse_access(platform::StartStep step) {
  return step == platform::StartStep::device || step == platform::StartStep::audio_client || step == platform::StartStep::init ||
         step == platform::StartStep::stream_start;
}

}  // namespace

bool is_access_denied(std::string_view text) {
  const std::string lower = utf8::ascii_lower(text);
  for (const char* marker : {"80070005", "accessdenied", "access is denied", "denied"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::string start_failure_text(platform::SourceKind kind, const platform::StartFailure& failure) {
  // The detail text is trusted as a refusal only for a microphone and at these steps; a system
  // output with the same detail keeps the step wording.
  if (kind == platform::SourceKind::microphone && step_may_refuse_access(failure.step) && is_access_denied(failure.detail))
    return microphone_access_denied_text;
  return std::string(platform::source_label(kind)) + " " + step_wording(failure.step) + " (" + failure.detail + ")";
}

// The cut-off lets the meter reach exact zero soon: 0.0625, 0.03125, 0.015625, then 0.
float decayed_level(float level) { return level > 0.02f ? level * 0.5f : 0.0f; }

float block_level(std::span<const float> block) {
  float sum = 0.0f;
  for (float x : block) sum += x * x;  // in order, single precision
  return level_from_squares(sum, block.size());
}

// The count must not be zero, which process ensures by returning early. An RMS of 0.1 gives 0.5,
// and from 0.2 upwards the meter is full.
float level_from_squares(float sum_of_squares, size_t count) {
  const float mean = sum_of_squares / static_cast<float>(count);
  return std::min(1.0f, std::sqrt(mean) * 5.0f);
}

CaptureConverter::CaptureConverter(platform::DeviceSampleFormat format) : format_(format) {}

size_t CaptureConverter::process(std::vector<uint8_t>& pending, std::atomic<float>& level, SampleQueue& queue,
                                 size_t gap) {
  const ConvertedBlock block = convert_to_16k(pending, format_, position_, block_);
  if (block.frames == 0) {
    level.store(decayed_level(level.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    return 0;
  }
  // Frames came in but were too few to yield a sample. Returning 0 also tells the capture loop
  // that a gap is not over yet.
  if (block.samples == 0) {
    level.store(0.0f, std::memory_order_relaxed);
    return 0;
  }
  level.store(level_from_squares(block.sum_of_squares, block.samples), std::memory_order_relaxed);
  // The queue keeps no more than its newest samples anyway.
  if (gap > block.samples)
    queue.append_keeping_newest(std::vector<float>(std::min(gap - block.samples, SampleQueue::newest_kept), 0.0f));
  // Goes in after the silence, so the block ends where the gap ends: a gap of 8000 with a block of
  // 640 puts 7360 zeros first.
  queue.append_keeping_newest({block_.data(), block.samples});
  return block.samples;
}

void capture_source_thread(platform::CaptureBackend& backend, Clock& clock, CaptureSourceInput input) {
  const bool is_mic = input.kind == platform::SourceKind::microphone;
  platform::OpenResult opened = backend.open(input.kind, is_mic ? input.mic_device_id : std::nullopt);
  if (!opened.stream) {
    input.init.send(fail(start_failure_text(input.kind, opened.failure)));
    return;
  }
  std::unique_ptr<platform::CaptureStream> stream = std::move(opened.stream);
  // Kept for the whole run, because a reopen must ask for the microphone the first open settled
  // on.
  const std::optional<std::string> named_microphone = std::move(opened.named_microphone);
  CaptureConverter converter(stream->format());
  std::vector<uint8_t> pending;
  pending.reserve(pending_bytes_reserved);
  input.init.send(Status::success());

  // From a loss until the first audio of the stream opened again.
  bool in_gap = false;
  Clock::steady_point gap_since{};
  ReopenSchedule reopening;
  while (!input.stop.requested()) {
    if (!stream) {
      input.level->store(decayed_level(input.level->load(std::memory_order_relaxed)), std::memory_order_relaxed);
      if (reopening.due(clock.steady_now())) {
        // Noted before the attempt, so a failed one also waits out the interval, counted from its
        // start.
        reopening.tried(clock.steady_now());
        platform::OpenResult again = backend.reopen(input.kind, named_microphone);
        if (again.stream) {
          stream = std::move(again.stream);
          // The new stream may have another format, and the old resampler position means nothing
          // in it.
          converter = CaptureConverter(stream->format());
          input.lost->store(false);
          continue;
        }
      }
      // Sleeps no longer than data_wait, so a stop is noticed and the meter keeps falling between
      // tries.
      clock.sleep_until(std::min(reopening.next(), clock.steady_now() + data_wait));
      continue;
    }

    stream->wait_for_data(data_wait);
    if (input.stop.requested()) break;
    // Bounded so that a stream that always has another packet cannot hold off conversion, the
    // level and the stop check.
    for (int i = 0; i < max_packets_per_pass; ++i) {
      auto got = stream->read_packet(pending);
      if (!got || *got == 0) break;  // a failed read is tried again next pass
    }
    // Measured after reading, since the gap runs to the end of the block about to be queued.
    const size_t gap = in_gap ? samples_in(clock.steady_now() - gap_since) : 0;
    if (converter.process(pending, *input.level, *input.queue, gap) > 0) in_gap = false;

    // Checked after the conversion, so audio read just before the loss still reaches the queue.
    if (stream->lost()) {
      stream->stop();
      stream.reset();
      // Leftover bytes of a partial frame would shift every frame of the next stream.
      pending.clear();
      input.lost->store(true);
      // A stream lost again before it gave any audio keeps the first loss time, so the silence
      // covers both outages.
      if (!in_gap) gap_since = clock.steady_now();
      in_gap = true;
      reopening.lost(clock.steady_now());
    }
  }
  // There is no stream here when the stop came during an outage.
  if (stream) stream->stop();
}

}  // namespace corvamote::recording
