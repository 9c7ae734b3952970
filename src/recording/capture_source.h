#pragma once
// One capture thread per source of a recording: it opens its device, reports
// once whether the stream runs, then until the stop turns what it reads into
// mono 16 kHz samples for the mixer and keeps the source's level meter. A
// stream that is lost (the sound server went away, the device was removed) is
// opened again as the same source once it is back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "platform/capture_backend.h"
#include "recording/init_channel.h"
#include "recording/recording_shared.h"
#include "recording/sample_queue.h"

namespace corvamote::recording {

inline constexpr const char* microphone_access_denied_text =
    "Microphone access denied by the sound server. Open the sound settings, check that the microphone is "
    "connected, not muted and not held by another program, and allow Corvamote the microphone if it runs in a "
    "sandbox (Flatpak or Snap).";

// Whether an error text says that the system refused access.
bool is_access_denied(std::string_view text);

// The start-up result text of a source whose stream could not be opened.
std::string start_failure_text(platform::SourceKind kind, const platform::StartFailure& failure);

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
  explicit CaptureConverter(platform::DeviceSampleFormat format);

  // Converts the whole frames waiting in `pending`, stores the level and
  // appends the 16 kHz block to the queue. A block that ends a gap of `gap`
  // samples (a lost stream's, counted to the block's end) goes after silence
  // for the rest of the gap. Gives the block's length.
  size_t process(std::vector<uint8_t>& pending, std::atomic<float>& level, SampleQueue& queue, size_t gap = 0);

 private:
  platform::DeviceSampleFormat format_;
  double position_ = 0.0;
  std::vector<float> block_;
};

struct CaptureSourceInput {
  platform::SourceKind kind = platform::SourceKind::system_output;
  // The microphone chosen by the page; not used for the system output.
  std::optional<std::string> mic_device_id;
  InitSender init;
  SourceStop stop;
  LevelCell level;
  std::shared_ptr<SampleQueue> queue;
  LostCell lost = make_lost_cell();
};

// How often a lost stream is opened again until it works.
inline constexpr std::chrono::milliseconds reopen_interval{500};

// The thread body. Its only outputs are the one start-up result, the level
// cell, the lost cell and the sample queue. A lost stream's source is opened
// again every reopen_interval, waiting on `clock`; its queue then goes on
// after silence for the time it was away, as a source that stalled and
// delivered the missed audio at once, so the mixer brings it back in step.
void capture_source_thread(platform::CaptureBackend& backend, Clock& clock, CaptureSourceInput input);

}  // namespace corvamote::recording