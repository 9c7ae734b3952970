/*
 * Lists recordings left without a history item and deletes one on request; deletion goes through
 * the same scan, so both agree on what an orphan is.
 */
#include "app/commands/orphan_commands.h"

#include <unistd.h>

#include "core/recordings_dir.h"
#include "library/live_recording_file.h"

namespace corvamote::app {

std::vector<library::OrphanedRecording> find_orphaned_recordings(const AppState& state) {
  const auto active_id = recording::active_recording_id(*state.recorder);
  const auto busy_ids = state.history->busy_recordings.snapshot();
  // The history is read last, as an argument here. Read first, it could miss an item stored just
  // before the busy mark was lifted.
  return library::scan_orphaned_recordings(library::ids_ever_in_history(*state.history), active_id, busy_ids);
}

void discard_orphaned_recording(const AppState& state, const std::string& id) {
  for (const auto& orphan : find_orphaned_recordings(state)) {
    if (orphan.id != id) continue;
    // An upload that recovers this file now cannot start while it is deleted.
    state.history->busy_recordings.unless_busy(id, [&] {
      // Built from the scanned id, so a caller's text that matches no orphan never becomes a path.
      const auto file = recordings_dir() / (orphan.id + ".wav");
      (void)::unlink(file.c_str());
      library::remove_live_recording_file(orphan.id);
    });
    return;
  }
}

}  // namespace corvamote::app
