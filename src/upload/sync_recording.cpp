/*
 * Runs one upload and records its course in the history. sync_recording marks the file busy,
 * stores the item as syncing and passes it to finish_sync, which uploads and stores the same item
 * again with the outcome. The destination, the session and the audio file are checked in that
 * order before the team or the inbox flow starts, so a failure there sends nothing of the
 * recording.
 */
#include "upload/sync_recording.h"

#include "accounts/session_freshness.h"
#include "upload/inbox_upload.h"
#include "upload/team_upload.h"

namespace corvamote::upload {

library::HistoryItem syncing_item(const recording::FinishedRecording& recording, const SyncDestination& destination) {
  library::HistoryItem item;
  item.id = recording.id;
  item.title = recording.title;
  item.file_path = recording.file_path;
  item.recorded_at_ms = recording.recorded_at_ms;
  item.duration_seconds = recording.duration_seconds;
  item.destination_label = destination.destination_label;
  item.target_kind = destination.target_kind;
  item.team_id = destination.team_id;
  item.folder_id = destination.folder_id;
  item.live_notes = recording.live_notes;
  item.sync_state = "syncing";
  item.sync_error = std::nullopt;
  return item;
}

namespace {

// The upload itself: the identifier the service gave it, or the message.
Result<std::string> upload(library::HistoryState& history, accounts::AuthState& auth, const recording::FinishedRecording& recording,
                           const SyncDestination& destination) {
  const bool to_team = destination.target_kind == "team";
  // The dereference of team_id further down relies on this check.
  if (to_team && !destination.team_id) return fail("Team ID missing");

  auto token = accounts::ensure_fresh_session(auth);
  if (!token) return fail(token.error());

  auto audio = http::file_body(recording.file_path);
  if (!audio) return fail("Could not read recorded audio: " + audio.error());

  // The input refers to the client, the auth state and the recording instead of owning them, so it
  // must not outlive this call.
  const UploadInput input{history.http_client, auth, recording, std::move(*audio), idempotency_key(recording.id),
                          std::move(*token)};
  if (to_team) return upload_to_team(input, *destination.team_id, destination.folder_id);
  return upload_to_inbox(input);
}

}  // namespace

Result<library::HistoryItem> sync_recording(library::HistoryState& history, accounts::AuthState& auth, const recording::FinishedRecording& recording,
                                   const SyncDestination& destination) {
  // Held until the function returns, so the mark covers finish_sync as well.
  auto busy = history.busy_recordings.mark(recording.id);

  library::HistoryItem item = syncing_item(recording, destination);
  library::upsert_history_item(history, item);
  return finish_sync(history, auth, recording, destination, std::move(item));
}

Result<library::HistoryItem> finish_sync(library::HistoryState& history, accounts::AuthState& auth, const recording::FinishedRecording& recording,
                                const SyncDestination& destination, library::HistoryItem item) {
  auto outcome = upload(history, auth, recording, destination);
  if (outcome) {
    item.sync_state = "synced";
    item.sync_error = std::nullopt;
  } else {
    item.sync_state = "failed";
    item.sync_error = outcome.error();
  }
  // Stored before the error is returned, so a failed upload leaves its message in the history too.
  library::upsert_history_item(history, item);
  if (!outcome) return fail(outcome.error());
  return item;
}

}  // namespace corvamote::upload
