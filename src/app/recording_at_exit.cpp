/*
 * Turns a stopped recording into a history item marked as failed, for the destination it would
 * have gone to; at exit the active id is looked up and the recorder stopped first.
 */
#include "app/recording_at_exit.h"

#include "upload/sync_recording.h"

namespace corvamote::app {

namespace {

// What the main page sends for the personal space, in English.
constexpr const char* personal_space_label = "Personal Space (Auto-Sync to iPhone)";

}  // namespace

upload::SyncDestination last_named_destination(const AppState& state) {
  return state.chosen_destination->get().value_or(
      upload::SyncDestination{"personal", std::nullopt, std::nullopt, personal_space_label});
}

void keep_not_uploaded(library::HistoryState& history, const recording::FinishedRecording& recording,
                       const upload::SyncDestination& destination) {
  // The state and error are replaced before the upsert, so the history receives the item already
  // failed and not as one that is syncing.
  library::HistoryItem item = upload::syncing_item(recording, destination);
  item.sync_state = "failed";
  // The failure text lands in mid-sentence: "the disk is full" gives "the recording stopped
  // because the disk is full. Retry to upload it."
  item.sync_error = recording.failure
                        ? "Not uploaded: the recording stopped because " + *recording.failure + ". Retry to upload it."
                        : closed_during_recording_error;
  library::upsert_history_item(history, std::move(item));
}

void keep_recording_at_exit(const AppState& state, Clock& clock) {
  recording::RecorderState& recorder = *state.recorder;
  auto id = recording::active_recording_id(recorder);
  if (!id) return;
  // Until the history holds it, the file must not look like an orphan.
  auto busy = state.history->busy_recordings.mark(*id);

  auto finished = recording::recorder_stop(recorder, clock);
  if (!finished) return;
  // The local busy lives until this function returns, so it still covers the id while the item is
  // stored.
  keep_not_uploaded(*state.history, *finished, last_named_destination(state));
}

}  // namespace corvamote::app
