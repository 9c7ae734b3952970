#include "app/commands/recording_commands.h"

#include "app/events.h"
#include "app/window_placement.h"

namespace corvamote {

Result<LiveNoteEntry> add_live_note(platform::Shell& shell, RecorderState& recorder, Clock& clock,
                                    const std::string& text, bool is_highlight) {
  auto note = recorder_add_note(recorder, text, is_highlight, clock);
  if (!note) return note;
  (void)shell.emit(events::live_note_added, live_note_to_json(*note));
  return note;
}

Status start_recording(platform::Shell& shell, RecorderState& recorder, const RecordingRequest& request,
                       RecorderServices services) {
  auto started = recorder_start(recorder, request, services);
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

}  // namespace corvamote
