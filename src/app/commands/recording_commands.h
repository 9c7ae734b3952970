#pragma once
// The shell's steps around the recorder: the HUD and the events.

#include <string>

#include "app/app_state.h"
#include "app/services.h"
#include "core/result.h"
#include "platform/shell.h"
#include "recording/live_note.h"
#include "recording/recorder_state.h"

namespace corvamote::app {

// Stores the note, announces it with `live-note-added` and has it kept for
// recovery.
Result<recording::LiveNoteEntry> add_live_note(platform::Shell& shell, const AppState& state, Services& services,
                                    const std::string& text, bool is_highlight);

// Starts the recording; once it runs, shows the HUD at the top centre,
// announces `recording-state-changed` true and has its title kept for
// recovery. A refused start brings the popover forward, where the page shows
// the error, and touches nothing else. A recording that later fails is
// stopped on its own (recording_failure.h).
Status start_recording(platform::Shell& shell, const AppState& state, Services& services,
                       const recording::RecordingRequest& request);

}  // namespace corvamote::app