#include "app/recording_at_exit.h"

#include "upload/sync_recording.h"

namespace corvamote::app {

namespace {

// What the main page sends for the personal space, in English.
constexpr const char* personal_space_label = "Personal Space (Auto-Sync to iPhone)";

}  // namespace

void keep_recording_at_exit(const AppState& state, Clock& clock) {
  recording::RecorderState& recorder = *state.recorder;
  auto id = recording::active_recording_id(recorder);
  if (!id) return;
  // Until the history holds it, the file must not look like an orphan.
  auto busy = state.history->busy_recordings.mark(*id);

  auto finished = recording::recorder_stop(recorder, clock);
  if (!finished) return;
  const upload::SyncDestination destination =
      state.chosen_destination->get().value_or(upload::SyncDestination{"personal", std::nullopt, std::nullopt, personal_space_label});
  library::HistoryItem item = upload::syncing_item(*finished, destination);
  item.sync_state = "failed";
  item.sync_error = closed_during_recording_error;
  library::upsert_history_item(*state.history, std::move(item));
}

}  // namespace corvamote::app