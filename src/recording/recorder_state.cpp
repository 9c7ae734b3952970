/*
 * Takes one recording through its life. recorder_start launches the worker thread, waits for its
 * start-up result and only then fills `state.active`; notes and status calls work on that entry
 * under `state.lock`; recorder_stop moves it out, joins the worker and reports the file. The stop
 * flag, levels, lost cells and outcome are shared pointers, so they stay valid for whichever side
 * lets go last.
 */
#include "recording/recorder_state.h"

#include <ctime>
#include <system_error>

#include "core/recordings_dir.h"
#include "core/text_utf8.h"
#include "core/unicode_trim.h"
#include "core/utf8.h"
#include "core/uuid_v4.h"
#include "recording/init_channel.h"
#include "recording/recording_worker.h"

namespace corvamote::recording {

namespace {

using namespace std::chrono_literals;

// The worker waits up to 2 s for each source, one after the other, so two slow sources could take
// 4 s; this limit then runs out first and the start gives up.
constexpr auto start_wait = 3s;
constexpr const char* lock_poisoned = "Recorder lock poisoned";
constexpr const char* not_recording = "Not currently recording";

double seconds_since(Clock& clock, Clock::steady_point since) {
  return std::chrono::duration<double>(clock.steady_now() - since).count();
}

// Local time to the minute. With a four-digit year the formatted text takes 16 characters and a
// terminator, which fits in the 32 bytes.
std::string default_title(int64_t unix_millis) {
  const std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string("Meeting ") + text;
}

// Errors are dropped because a failed start may not have created the file, and the start's own
// error is the one to report.
void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// Destroying a joinable std::thread ends the process, so the worker is joined here, with the flag
// set first because the join would otherwise wait on a loop that keeps running. No lock is taken:
// other threads must have finished with the state.
RecorderState::~RecorderState() {
  if (active && active->worker.joinable()) {
    active->stop_flag->store(true);
    active->worker.join();
  }
}

Status recorder_start(RecorderState& state, const RecordingRequest& request, RecorderServices services,
                      RecordingFailureHandler on_failure) {
  if (!request.capture_system && !request.capture_mic)
    return fail("Enable at least one audio source (System Audio or Microphone).");
  // Counted before trimming, so surrounding whitespace uses up the limit too.
  if (utf8::character_count(request.title) > max_title_characters)
    return fail("The title is longer than 1,000 characters.");

  auto guard = state.lock.lock();  // held through the wait, as the status polls expect
  if (guard.poisoned()) return fail(lock_poisoned);
  if (state.active) return fail("Recording already in progress.");

  auto id = new_uuid_v4();
  if (!id) return fail(id.error());
  const auto file_path = recordings_dir() / (*id + ".wav");
  auto stop_flag = make_stop_flag();
  auto system_level = make_level_cell();
  auto mic_level = make_level_cell();
  auto system_lost = make_lost_cell();
  auto mic_lost = make_lost_cell();
  auto [start_sender, start_receiver] = make_init_channel();
  auto outcome = std::make_shared<Status>();

  RecordingWorkerInput input{std::move(start_sender), file_path,     request.capture_system,
                                    request.capture_mic,      request.mic_device_id, stop_flag,
                                    system_level,             mic_level,    system_lost,
                                    mic_lost};
  std::thread worker;
  try {
    // The capture backend and the clock are held by reference and must outlive the worker, which
    // can run until recorder_stop or the destructor joins it. `on_failure` runs on this thread, so
    // it must not call recorder_stop directly: the worker would be joining itself.
    worker = std::thread([&capture = services.capture, &clock = services.clock, input = std::move(input),
                          outcome, stop_flag, recording_id = *id, on_failure = std::move(on_failure)]() mutable {
      // An exception that leaves a thread's function ends the process, so each one becomes the
      // outcome instead.
      try {
        *outcome = run_recording_worker(capture, clock, std::move(input));
      } catch (const std::exception& e) {
        *outcome = fail(e.what());
      } catch (...) {
        *outcome = fail("the recording worker failed");
      }
      // Nobody asked it to stop: the recording broke off and still counts as
      // running until someone stops it.
      if (!outcome->ok() && !stop_flag->load() && on_failure) on_failure(recording_id);
    });
  } catch (const std::system_error& e) {
    // No thread came into being, and the file is made by the worker, so there is nothing to join
    // or remove.
    return fail(std::string("Unable to start the recording: ") + e.what());
  }

  try {
    // Only a worker that confirmed its start-up counts as recording: on an
    // error, a time-out, or a worker that ended without a word, it is told
    // to stop and nothing of it remains.
    auto started_up = start_receiver.receive_for(services.clock, start_wait);
    if (!started_up || !started_up->ok()) {
      // Flag, join, remove, in this order: a worker still running could create or write the file
      // after its removal.
      stop_flag->store(true);
      worker.join();
      remove_file(file_path);
      return fail(started_up ? started_up->error() : "Audio capture did not start in time.");
    }

    const auto trimmed = trim_unicode_whitespace(request.title);
    std::string title = trimmed.empty() ? default_title(services.clock.unix_millis()) : std::string(trimmed);
    // Read after the worker's confirmation, so the start-up wait does not count as recording time.
    // Elapsed time comes from the steady clock, which changes to the system time do not disturb;
    // the wall clock only dates the recording.
    const auto started = services.clock.steady_now();
    const int64_t recorded_at_ms = services.clock.unix_millis();
    state.active = ActiveRecording{
        .id = std::move(*id),
        .title = std::move(title),
        .file_path = file_path,
        .live_notes = {},
        .started = started,
        .stop_flag = stop_flag,
        .system_level = system_level,
        .mic_level = mic_level,
        .system_lost = system_lost,
        .mic_lost = mic_lost,
        .recorded_at_ms = recorded_at_ms,
        .worker = std::move(worker),
        .worker_outcome = outcome,
    };
    return Status::success();
  } catch (...) {
    // Something above threw, such as an allocation. The thread must be joined before `worker` is
    // destroyed, unless it was already joined or moved into the record.
    if (worker.joinable()) {
      stop_flag->store(true);
      worker.join();
    }
    throw;
  }
}

Result<LiveNoteEntry> recorder_add_note(RecorderState& state, const std::string& text, bool is_highlight,
                                        Clock& clock) {
  if (utf8::character_count(text) > max_note_characters) return fail("The note is longer than 10,000 characters.");
  auto guard = state.lock.lock();
  if (guard.poisoned()) return fail(lock_poisoned);
  if (!state.active) return fail(not_recording);
  // The time is read under the lock that also covers the append, so the notes stay in time order.
  LiveNoteEntry note{std::string(trim_unicode_whitespace(text)), seconds_since(clock, state.active->started),
                     is_highlight};
  if (note.text.empty() && is_highlight) note.text = "Key moment";
  state.active->live_notes.push_back(note);
  return note;
}

RecorderStatus get_recorder_status(RecorderState& state, Clock& clock) {
  auto guard = state.lock.lock();
  if (guard.poisoned() || !state.active) return {};
  // This reference holds only while the guard does, since recorder_stop moves the record away. The
  // status therefore gets its own copies of the title and notes.
  const ActiveRecording& recording = *state.active;
  return RecorderStatus{
      .is_recording = true,
      .elapsed_seconds = seconds_since(clock, recording.started),
      .system_level = recording.system_level->load(std::memory_order_relaxed),
      .mic_level = recording.mic_level->load(std::memory_order_relaxed),
      .title = recording.title,
      .live_notes = recording.live_notes,
      .system_lost = recording.system_lost->load(),
      .mic_lost = recording.mic_lost->load(),
  };
}

std::optional<std::string> active_recording_id(RecorderState& state) {
  auto guard = state.lock.lock();
  // A poisoned lock looks the same as an idle recorder to the caller.
  if (guard.poisoned() || !state.active) return std::nullopt;
  return state.active->id;
}

std::optional<RecordingNotes> active_recording_notes(RecorderState& state) {
  auto guard = state.lock.lock();
  if (guard.poisoned() || !state.active) return std::nullopt;
  return RecordingNotes{state.active->id, state.active->title, state.active->live_notes};
}

Result<FinishedRecording> recorder_stop(RecorderState& state, Clock& clock, const std::optional<std::string>& only_id) {
  std::optional<ActiveRecording> recording;
  {
    auto guard = state.lock.lock();
    if (guard.poisoned()) return fail(lock_poisoned);
    // An id that does not match leaves the running recording untouched.
    if (!state.active || (only_id && state.active->id != *only_id)) return fail(not_recording);
    recording = std::move(state.active);
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
    // recorder would still look busy.
    state.active.reset();
  }
  // Outside the lock: the wait for the tail and the file does not hold up
  // the other operations, which see the recorder idle.
  recording->stop_flag->store(true);
  // The join also makes the worker's last write to its outcome visible here, which is why the
  // outcome is read only further down.
  if (recording->worker.joinable()) recording->worker.join();
  // Clock time from the start until the worker has finished, not a count of the samples in the
  // file.
  const double duration_seconds = seconds_since(clock, recording->started);

  std::error_code ec;
  const auto size = std::filesystem::file_size(recording->file_path, ec);
  // Checked before the worker's outcome: with no file or an empty one there is nothing to hand
  // over, whatever the worker reported. The recording has already left the state, so a second stop
  // gets "Not currently recording".
  if (ec || size == 0) return fail("No audio data was captured. Check the sound settings and audio permissions.");
  std::optional<std::string> failure;
  if (!recording->worker_outcome->ok()) failure = recording->worker_outcome->error();

  return FinishedRecording{
      .id = recording->id,
      .title = recording->title,
      .file_path = text::from_utf8_lossy(recording->file_path.string()),
      .live_notes = std::move(recording->live_notes),
      .recorded_at_ms = recording->recorded_at_ms,
      .duration_seconds = duration_seconds,
      .file_size_bytes = size,
      .failure = std::move(failure),
  };
}

}  // namespace corvamote::recording
