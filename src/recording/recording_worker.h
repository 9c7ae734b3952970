#pragma once
// The recording worker: starts a capture thread per enabled source, decides
// from their start-up results whether and with which sources to record,
// tells the start, then mixes what the sources deliver into the WAV file,
// 16,000 samples per second of the clock, until the stop flag is set or the
// file cannot be written.

#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "platform/capture_backend.h"
#include "recording/init_channel.h"
#include "recording/recording_shared.h"

namespace corvamote::recording {

struct RecordingWorkerInput {
  InitSender start_result;
  std::filesystem::path file_path;
  bool capture_system = false;
  bool capture_mic = false;
  std::optional<std::string> mic_device_id;
  StopFlag stop;
  LevelCell system_level;
  LevelCell mic_level;
  LostCell system_lost = make_lost_cell();
  LostCell mic_lost = make_lost_cell();
};

struct StartDecision {
  bool record = false;
  bool use_system = false;
  bool use_mic = false;
  // Why the recording does not start, when it does not.
  std::string error;
};

// From the sources' start-up results (none for a source not enabled).
StartDecision decide_start(const std::optional<Status>& system, const std::optional<Status>& mic);

// The worker's body. Its result is the start-up failure it reported, or a
// failure to write the file, or success. A write failure ends the recording at
// once, its file completed up to it, with the stop flag left unset.
Status run_recording_worker(platform::CaptureBackend& backend, Clock& clock, RecordingWorkerInput input);

}  // namespace corvamote::recording