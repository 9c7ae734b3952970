/*
 * Wraps the recorder's note and start calls with what the rest of the application needs: the copy
 * kept for recovery, the HUD and the events. In both functions the recorder acts first, and its
 * refusal returns before anything is saved or announced.
 */
#include "app/commands/recording_commands.h"

#include "app/events.h"
#include "app/recording_failure.h"
#include "app/window_placement.h"

namespace corvamote::app {

Result<recording::LiveNoteEntry> add_live_note(platform::Shell& shell, const AppState& state, Services& services,
                                    const std::string& text, bool is_highlight) {
  auto note = recording::recorder_add_note(*state.recorder, text, is_highlight, services.clock);
  if (!note) return note;
  // Comes after the note is in the recorder, because the keeper is given the recorder and not the
  // note.
  state.live_recording_keeper->save_soon(services.tasks, state.recorder);
  (void)shell.emit(events::live_note_added, recording::live_note_to_json(*note));
  return note;
}

Status start_recording(platform::Shell& shell, const AppState& state, Services& services,
                       const recording::RecordingRequest& request) {
  // The failure watch is handed over with the start itself, so no separate step has to attach it
  // once the recording runs.
  auto started = recording::recorder_start(*state.recorder, request, {services.capture, services.clock},
                                watch_for_recording_failure(shell, state, services));
  if (!started) {
    // A start from the hotkey or the tray may fail while the popover is
    // hidden: the error the page shows must be seen.
    bring_popover_forward(shell);
    return started;
  }
  state.live_recording_keeper->save_soon(services.tasks, state.recorder);
  place_and_show_hud(shell);
  (void)shell.emit(events::recording_state_changed, "true");
  // The emit's result is dropped above: a recording that runs counts as started even if the event
  // could not be sent.
  return Status::success();
}

}  // namespace corvamote::app
