#include "app/commands/upload_commands.h"

#include <ctime>
#include <memory>
#include <optional>

#include "app/commands/orphan_commands.h"
#include "app/events.h"
#include "app/recording_at_exit.h"
#include "app/recording_failure.h"
#include "library/live_recording_file.h"
#include "library/recording_file.h"
#include "upload/sync_recording.h"

namespace corvamote::app {

namespace {

// "%Y-%m-%d %H:%M" in local time.
std::string local_time_text(int64_t unix_millis) {
  const std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Runs the upload job and announces a success to every window.
Result<std::string> upload_and_announce(const UploadCommandEnv& env, const recording::FinishedRecording& recording,
                                        const upload::SyncDestination& destination) {
  auto item = upload::sync_recording(*env.state.history, *env.state.auth, recording, destination);
  if (!item) return fail(item.error());
  (void)env.shell.emit(events::history_updated, "null");
  return library::history_item_to_json(*item);
}

}  // namespace

Result<std::string> stop_and_sync_recording_command(const UploadCommandEnv& env, const upload::SyncDestination& destination) {
  if (auto hud = env.shell.window("hud")) (void)hud->hide();

  // From the moment the recorder lets go of the recording until its upload
  // ends, this mark keeps its file out of the orphan list.
  recording::RecorderState& recorder = *env.state.recorder;
  std::optional<library::BusyRecordings::Mark> busy;
  if (auto id = recording::active_recording_id(recorder)) busy = env.state.history->busy_recordings.mark(*id);

  auto finished = recording::recorder_stop(recorder, env.clock);
  if (!finished) return fail(finished.error());
  (void)env.shell.emit(events::recording_state_changed, "false");
  if (finished->failure) {
    // It had ended on its own just before: kept as its failure watch keeps it.
    keep_not_uploaded(*env.state.history, *finished, destination);
    (void)env.shell.emit(events::history_updated, "null");
    return fail(recording_stopped_message(*finished->failure));
  }

  // The answer comes once the item is stored, not after its upload: the next
  // meeting may start while this one uploads. The upload's outcome reaches
  // the page through history-updated, synced or failed.
  library::HistoryItem item = upload::syncing_item(*finished, destination);
  library::upsert_history_item(*env.state.history, item);
  env.tasks.spawn([&shell = env.shell, state = env.state, recording = std::move(*finished), destination, item,
                   busy = std::make_shared<std::optional<library::BusyRecordings::Mark>>(std::move(busy))] {
    (void)upload::finish_sync(*state.history, *state.auth, recording, destination, item);
    busy->reset();
    (void)shell.emit(events::history_updated, "null");
  });
  return library::history_item_to_json(item);
}

Result<std::string> retry_sync_item_command(const UploadCommandEnv& env, const std::string& id) {
  std::optional<library::HistoryItem> found;
  for (auto& item : library::list_history(*env.state.history)) {
    if (item.id == id) {
      found = std::move(item);
      break;
    }
  }
  if (!found) return fail("Recording not found");

  // Only a file of the Recordings folder: a hand-edited history must not
  // send another of the user's files.
  if (!library::resolve_recording_file(found->file_path)) return fail("Local audio file no longer exists.");

  // No file size: the upload takes it from the file as it opens it.
  const recording::FinishedRecording recording{.id = found->id,
                                    .title = found->title,
                                    .file_path = found->file_path,
                                    .live_notes = found->live_notes,
                                    .recorded_at_ms = found->recorded_at_ms,
                                    .duration_seconds = found->duration_seconds};
  const upload::SyncDestination destination{found->target_kind, found->team_id, found->folder_id, found->destination_label};
  return upload_and_announce(env, recording, destination);
}

Result<std::string> recover_orphaned_recording_command(const UploadCommandEnv& env, const std::string& id,
                                                       const upload::SyncDestination& destination) {
  std::optional<library::OrphanedRecording> orphan;
  for (auto& candidate : find_orphaned_recordings(env.state)) {
    if (candidate.id == id) {
      orphan = std::move(candidate);
      break;
    }
  }
  // A second recovery of the same file that started meanwhile has it.
  auto busy = orphan ? env.state.history->busy_recordings.mark_if_free(id) : std::nullopt;
  if (!busy) return fail("Orphaned recording not found.");

  // What was typed during the recording, when it was kept for recovery.
  auto kept = library::read_live_recording_file(orphan->id).value_or(library::LiveRecordingNotes{});
  if (kept.title.empty()) kept.title = "Recovered Meeting " + local_time_text(env.clock.unix_millis());
  const recording::FinishedRecording recording{orphan->id,
                                    std::move(kept.title),
                                    orphan->file_path,
                                    std::move(kept.live_notes),
                                    orphan->recorded_at_ms,
                                    orphan->duration_seconds,
                                    orphan->file_size_bytes};
  return upload_and_announce(env, recording, destination);
}

}  // namespace corvamote::app