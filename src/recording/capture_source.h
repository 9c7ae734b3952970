#pragma once
// One capture thread per source of a recording: it opens its device, reports
// once whether the stream runs, then until the stop turns what it reads into
// mono 16 kHz samples for the mixer and keeps the source's level meter.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_backend.h"
#include "recording/init_channel.h"
#include "recording/recording_shared.h"
#include "recording/sample_queue.h"

namespace corvamote::audio {

inline constexpr const char* microphone_access_denied_text =
    "Microphone access denied by the sound server. Open the sound settings, check that the microphone is "
    "connected, not muted and not held by another program, and allow Corvamote the microphone if it runs in a "
    "sandbox (Flatpak or Snap).";

// Whether an error text says that the system refused access.
bool is_access_denied(std::string_view text);

// The start-up result text of a source whose stream could not be opened.
std::string start_failure_text(SourceKind kind, const StartFailure& failure);

// The level after a pass that brought no frames: halves, and falls to 0 once
// it is no more than 0.02.
float decayed_level(float level);
// The level of a block: its RMS × 5, at most 1, all in single precision.
float block_level(std::span<const float> block);
// The same from the sum of the block's squares, added in order.
float level_from_squares(float sum_of_squares, size_t count);

// One source's conversion of device bytes into samples for the mix; keeps the
// resampler's position and reuses its buffers from pass to pass.
class CaptureConverter {
 public:
  explicit CaptureConverter(DeviceSampleFormat format);

  // Converts the whole frames waiting in `pending`, stores the level and
  // appends the 16 kHz block to the queue.
  void process(std::vector<uint8_t>& pending, std::atomic<float>& level, SampleQueue& queue);

 private:
  DeviceSampleFormat format_;
  double position_ = 0.0;
  std::vector<float> block_;
};

struct CaptureSourceInput {
  SourceKind kind = SourceKind::system_output;
  // The microphone chosen by the page; not used for the system output.
  std::optional<std::string> mic_device_id;
  InitSender init;
  SourceStop stop;
  LevelCell level;
  std::shared_ptr<SampleQueue> queue;
};

// The thread body. Its only outputs are the one start-up result, the level
// cell and the sample queue.
void capture_source_thread(CaptureBackend& backend, CaptureSourceInput input);

}  // namespace corvamote::audio
