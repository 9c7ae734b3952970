#pragma once
// The recorder: the one place that knows whether a recording is in progress.
// At most one active recording, behind one lock; its audio comes from the
// recording worker, which the start starts and the stop ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "platform/capture_backend.h"
#include "recording/live_note.h"
#include "recording/recording_shared.h"

namespace corvamote::recording {

struct ActiveRecording {
  std::string id;
  std::string title;
  std::filesystem::path file_path;
  std::vector<LiveNoteEntry> live_notes;
  Clock::steady_point started;
  StopFlag stop_flag;
  LevelCell system_level;
  LevelCell mic_level;
  LostCell system_lost;
  LostCell mic_lost;
  int64_t recorded_at_ms = 0;
  std::thread worker;
  // What the worker ended with; read only after it has been joined.
  std::shared_ptr<Status> worker_outcome;
};

struct RecorderState {
  RecorderState() = default;
  // A recording still running when the process ends is stopped and its file
  // completed, so it can be recovered.
  ~RecorderState();
  RecorderState(const RecorderState&) = delete;
  RecorderState& operator=(const RecorderState&) = delete;

  PoisonableMutex lock;
  std::optional<ActiveRecording> active;  // guarded by `lock`
};

struct RecorderStatus {
  bool is_recording = false;
  double elapsed_seconds = 0.0;
  float system_level = 0.0f;
  float mic_level = 0.0f;
  std::string title;
  std::vector<LiveNoteEntry> live_notes;
  // A source whose stream is lost right now and waited for.
  bool system_lost = false;
  bool mic_lost = false;
};

struct FinishedRecording {
  std::string id;
  std::string title;
  std::string file_path;
  std::vector<LiveNoteEntry> live_notes;
  int64_t recorded_at_ms = 0;
  double duration_seconds = 0.0;
  uint64_t file_size_bytes = 0;
  // Why the recording ended before it was stopped ("the disk is full (…)"),
  // when it did; the file then holds the recording up to that moment.
  std::optional<std::string> failure = std::nullopt;
};

// What a recording in progress keeps of what the person typed.
struct RecordingNotes {
  std::string id;
  std::string title;
  std::vector<LiveNoteEntry> live_notes;
};

// Far beyond what a person types, so that no text can grow the recording's
// status, history and upload without end; counted in characters, as typed.
inline constexpr size_t max_title_characters = 1'000;
inline constexpr size_t max_note_characters = 10'000;

struct RecordingRequest {
  std::string title;
  bool capture_system = false;
  bool capture_mic = false;
  std::optional<std::string> mic_device_id;
};

// What the recorder uses of the process's services.
struct RecorderServices {
  platform::CaptureBackend& capture;
  Clock& clock;
};

// Called with the recording's id, on its worker's thread as the worker ends,
// when a recording ends without being asked to (its file could not be
// written): whoever hears it has to stop the recording.
using RecordingFailureHandler = std::function<void(const std::string& id)>;

// Starts a recording and waits up to 3 s for its worker to confirm. A title
// longer than max_title_characters is refused.
Status recorder_start(RecorderState& state, const RecordingRequest& request, RecorderServices services,
                      RecordingFailureHandler on_failure = {});
// A note longer than max_note_characters is refused.
Result<LiveNoteEntry> recorder_add_note(RecorderState& state, const std::string& text, bool is_highlight,
                                        Clock& clock);
// Never fails: the idle values while idle or when the lock is poisoned.
RecorderStatus get_recorder_status(RecorderState& state, Clock& clock);
std::optional<std::string> active_recording_id(RecorderState& state);
// The active recording's id, title and notes as they stand; none while idle.
std::optional<RecordingNotes> active_recording_notes(RecorderState& state);
// Ends the recording (only the one with `only_id`, when given: another is
// "Not currently recording"), waits for its file to be completed and hands it
// over. A recording whose file failed is handed over with its `failure`.
Result<FinishedRecording> recorder_stop(RecorderState& state, Clock& clock,
                                        const std::optional<std::string>& only_id = std::nullopt);

}  // namespace corvamote::recording