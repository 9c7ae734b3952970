#include "app/recording_failure.h"

#include <memory>

#include "app/events.h"
#include "app/recording_at_exit.h"
#include "app/window_placement.h"
#include "core/json_writer.h"

namespace corvamote::app {

std::string recording_stopped_message(const std::string& failure) {
  return "Recording stopped: " + failure + ". What was recorded until then is kept in the history with its title and notes.";
}

recording::RecordingFailureHandler watch_for_recording_failure(platform::Shell& shell, const AppState& state,
                                                    Services& services) {
  // The recorder keeps this handler while the recording runs: it holds the
  // recorder weakly, or the recorder would hold itself.
  AppState others = state;
  others.recorder.reset();
  return [&shell, &services, others, recorder = std::weak_ptr<recording::RecorderState>(state.recorder)](const std::string& id) {
    // Not on the worker's thread, which the stop waits for.
    services.tasks.spawn([&shell, &services, others, recorder, id] {
      AppState state = others;
      state.recorder = recorder.lock();
      if (state.recorder) stop_failed_recording(shell, state, services.clock, id);
    });
  };
}

void stop_failed_recording(platform::Shell& shell, const AppState& state, Clock& clock, const std::string& id) {
  // Until the history holds it, the file must not look like an orphan.
  auto busy = state.history->busy_recordings.mark(id);
  auto finished = recording::recorder_stop(*state.recorder, clock, id);
  if (!finished) return;
  keep_not_uploaded(*state.history, *finished, last_named_destination(state));

  if (auto hud = shell.window(hud_window_label)) (void)hud->hide();
  (void)shell.emit(events::recording_state_changed, "false");
  (void)shell.emit(events::history_updated, "null");
  (void)shell.emit(events::recorder_error,
                   json::quote(recording_stopped_message(finished->failure.value_or("the recording failed"))));
  bring_popover_forward(shell);
}

}  // namespace corvamote::app