#pragma once
// A recording whose file can no longer be written (a full disk) ends at once
// rather than pretending to go on. The recorder tells it from the worker's
// thread; the stop runs as a background task, as a stop from the page does,
// keeps the recording's item with its title and notes for a retry, and tells
// the person, bringing the popover forward.

#include <string>

#include "app/app_state.h"
#include "app/services.h"
#include "core/clock.h"
#include "platform/shell.h"
#include "recording/recorder_state.h"

namespace corvamote::app {

// "Recording stopped: <failure>. What was recorded until then is kept in the
// history with its title and notes."
std::string recording_stopped_message(const std::string& failure);

// The recorder's failure handler for the application's recordings: starts
// stop_failed_recording as a task.
recording::RecordingFailureHandler watch_for_recording_failure(platform::Shell& shell, const AppState& state,
                                                    Services& services);

// When the recording with this id is still the active one: stops it, keeps
// its item (not uploaded, with the failure as its reason), hides the HUD,
// announces recording-state-changed false and history-updated, sends the
// message as recorder-error and brings the popover forward. A stop that came
// first answers for the recording itself, so then nothing happens.
void stop_failed_recording(platform::Shell& shell, const AppState& state, Clock& clock, const std::string& id);

}  // namespace corvamote::app