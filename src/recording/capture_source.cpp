#include "recording/capture_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/utf8.h"
#include "recording/sample_conversion.h"

namespace corvamote::audio {

namespace {

constexpr std::chrono::milliseconds data_wait{40};
constexpr int max_packets_per_pass = 32;
constexpr size_t pending_bytes_reserved = 32768;

const char* step_wording(StartStep step) {
  switch (step) {
    case StartStep::system_init: return "could not connect to the sound server";
    case StartStep::device: return "device unavailable";
    case StartStep::audio_client: return "audio client failed";
    case StartStep::init: return "init failed";
    case StartStep::event_handle: return "event handle failed";
    case StartStep::capture_client: return "capture client failed";
    case StartStep::stream_start: return "stream start failed";
  }
  return "init failed";
}

// The steps at which a refusal of the microphone is told as such.
bool step_may_refuse_access(StartStep step) {
  return step == StartStep::device || step == StartStep::audio_client || step == StartStep::init ||
         step == StartStep::stream_start;
}

}  // namespace

bool is_access_denied(std::string_view text) {
  const std::string lower = utf8::ascii_lower(text);
  for (const char* marker : {"80070005", "accessdenied", "access is denied", "denied"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::string start_failure_text(SourceKind kind, const StartFailure& failure) {
  if (kind == SourceKind::microphone && step_may_refuse_access(failure.step) && is_access_denied(failure.detail))
    return microphone_access_denied_text;
  return std::string(source_label(kind)) + " " + step_wording(failure.step) + " (" + failure.detail + ")";
}

float decayed_level(float level) { return level > 0.02f ? level * 0.5f : 0.0f; }

float block_level(std::span<const float> block) {
  float sum = 0.0f;
  for (float x : block) sum += x * x;  // in order, single precision
  return level_from_squares(sum, block.size());
}

float level_from_squares(float sum_of_squares, size_t count) {
  const float mean = sum_of_squares / static_cast<float>(count);
  return std::min(1.0f, std::sqrt(mean) * 5.0f);
}

CaptureConverter::CaptureConverter(DeviceSampleFormat format) : format_(format) {}

void CaptureConverter::process(std::vector<uint8_t>& pending, std::atomic<float>& level, SampleQueue& queue) {
  const ConvertedBlock block = convert_to_16k(pending, format_, position_, block_);
  if (block.frames == 0) {
    level.store(decayed_level(level.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    return;
  }
  if (block.samples == 0) {
    level.store(0.0f, std::memory_order_relaxed);
    return;
  }
  level.store(level_from_squares(block.sum_of_squares, block.samples), std::memory_order_relaxed);
  queue.append_keeping_newest({block_.data(), block.samples});
}

void capture_source_thread(CaptureBackend& backend, CaptureSourceInput input) {
  const bool is_mic = input.kind == SourceKind::microphone;
  OpenResult opened = backend.open(input.kind, is_mic ? input.mic_device_id : std::nullopt);
  if (!opened.stream) {
    input.init.send(fail(start_failure_text(input.kind, opened.failure)));
    return;
  }
  CaptureStream& stream = *opened.stream;
  CaptureConverter converter(stream.format());
  std::vector<uint8_t> pending;
  pending.reserve(pending_bytes_reserved);
  input.init.send(Status::success());

  while (!input.stop.requested()) {
    stream.wait_for_data(data_wait);
    if (input.stop.requested()) break;
    for (int i = 0; i < max_packets_per_pass; ++i) {
      auto got = stream.read_packet(pending);
      if (!got || *got == 0) break;  // a failed read is tried again next pass
    }
    converter.process(pending, *input.level, *input.queue);
  }
  stream.stop();
}

}  // namespace corvamote::audio
