#pragma once
// The orphaned recordings as the commands and the recovery see them.

#include <string>
#include <vector>

#include "app/app_state.h"
#include "library/orphaned_recordings.h"

namespace corvamote::app {

// Scans the Recordings folder, leaving out the active recording, the busy
// recordings, the history's items and the recordings pushed out of it. They are read in that order, each
// under its own lock: a recording that a stop hands to an upload is marked
// busy before it stops being active and stays busy until the history holds
// it, so whichever moment the reads fall on, one of them covers it.
std::vector<library::OrphanedRecording> find_orphaned_recordings(const AppState& state);

// Deletes the file of the orphan with this id (exact comparison) and what was
// kept of its title and notes; an unknown id, a history item's, the active or
// a busy recording's deletes nothing.
void discard_orphaned_recording(const AppState& state, const std::string& id);

}  // namespace corvamote::app