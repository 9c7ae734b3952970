#pragma once
// A recording still running when the application ends. There is no time left
// to upload it: it is stopped as a stop does and stored in the history as not
// uploaded, so that its card offers the retry.

#include "app/app_state.h"
#include "core/clock.h"

namespace corvamote::app {

inline constexpr const char* closed_during_recording_error =
    "Not uploaded: Corvamote was closed during the recording. Retry to upload it.";

// Stores the item for the destination the page last named (the personal
// space when it named none). Does nothing while idle, or when the stop fails:
// a file that could not be completed stays for recovery.
void keep_recording_at_exit(const AppState& state, Clock& clock);

}  // namespace corvamote::app