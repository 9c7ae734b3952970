#pragma once
// The upload job: enters the recording in the history as "syncing", uploads
// it to its destination and stores the outcome in the same item.

#include "accounts/auth_state.h"
#include "core/result.h"
#include "library/history_store.h"
#include "recording/recorder_state.h"
#include "upload/sync_destination.h"

namespace corvamote::upload {

// The recording's history item for this destination, "syncing" with no error.
library::HistoryItem syncing_item(const recording::FinishedRecording& recording, const SyncDestination& destination);

// Saves the item exactly twice: "syncing", then "synced" or "failed" with
// the message in sync_error. Gives the final item, or that message. Sends
// no event. The recording's file counts as busy (never an orphan) while the
// job runs.
Result<library::HistoryItem> sync_recording(library::HistoryState& history, accounts::AuthState& auth, const recording::FinishedRecording& recording,
                                   const SyncDestination& destination);

// The second half of sync_recording, for an item already stored as
// "syncing": uploads and stores the outcome in the item. The caller keeps the
// recording's file marked busy until it returns.
Result<library::HistoryItem> finish_sync(library::HistoryState& history, accounts::AuthState& auth, const recording::FinishedRecording& recording,
                                const SyncDestination& destination, library::HistoryItem item);

}  // namespace corvamote::upload