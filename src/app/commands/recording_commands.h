#pragma once
// The shell's steps around the recorder: the HUD and the events.

#include <string>

#include "core/result.h"
#include "platform/shell.h"
#include "recording/live_note.h"
#include "recording/recorder_state.h"

namespace corvamote::app {

// Stores the note and announces it with `live-note-added`.
Result<recording::LiveNoteEntry> add_live_note(platform::Shell& shell, recording::RecorderState& recorder, Clock& clock,
                                    const std::string& text, bool is_highlight);

// Starts the recording; once it runs, shows the HUD at the top centre and
// announces `recording-state-changed` true. A refused start brings the
// popover forward, where the page shows the error, and touches nothing else.
Status start_recording(platform::Shell& shell, recording::RecorderState& recorder, const recording::RecordingRequest& request,
                       recording::RecorderServices services);

}  // namespace corvamote::app