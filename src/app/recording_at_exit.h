#pragma once
// A recording kept without its upload: one still running when the application
// ends (there is no time left to upload it), or one whose file failed. It is
// stopped as a stop does and stored in the history as not uploaded, so that
// its card offers the retry.

#include <string>

#include "app/app_state.h"
#include "core/clock.h"
#include "recording/recorder_state.h"
#include "upload/sync_destination.h"

namespace corvamote::app {

inline constexpr const char* closed_during_recording_error =
    "Not uploaded: Corvamote was closed during the recording. Retry to upload it.";

// The destination the page last named, the personal space when it named none.
upload::SyncDestination last_named_destination(const AppState& state);

// Stores the stopped recording's item as "failed", its error saying why it was
// not uploaded: the failure that ended it, else the closing.
void keep_not_uploaded(library::HistoryState& history, const recording::FinishedRecording& recording,
                       const upload::SyncDestination& destination);

// Stops the recording and keeps it for the last named destination. Does
// nothing while idle, or when the stop fails: a file that could not be
// completed stays for recovery.
void keep_recording_at_exit(const AppState& state, Clock& clock);

}  // namespace corvamote::app