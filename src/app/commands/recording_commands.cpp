#include "app/commands/recording_commands.h"

#include "app/events.h"
#include "app/window_placement.h"

namespace corvamote::app {

Result<recording::LiveNoteEntry> add_live_note(platform::Shell& shell, recording::RecorderState& recorder, Clock& clock,
                                    const std::string& text, bool is_highlight) {
  auto note = recording::recorder_add_note(recorder, text, is_highlight, clock);
  if (!note) return note;
  (void)shell.emit(events::live_note_added, recording::live_note_to_json(*note));
  return note;
}

Status start_recording(platform::Shell& shell, recording::RecorderState& recorder, const recording::RecordingRequest& request,
                       recording::RecorderServices services) {
  auto started = recording::recorder_start(recorder, request, services);
  if (!started) {
    // A start from the hotkey or the tray may fail while the popover is
    // hidden: the error the page shows must be seen.
    bring_popover_forward(shell);
    return started;
  }
  place_and_show_hud(shell);
  (void)shell.emit(events::recording_state_changed, "true");
  return Status::success();
}

}  // namespace corvamote::app