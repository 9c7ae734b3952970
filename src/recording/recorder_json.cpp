/*
 * Chains each record's members onto an ObjectWriter, and both records turn their notes into a JSON
 * array through the same helper. That array is already JSON, so it goes in through raw() and not
 * as text.
 */
#include "recording/recorder_json.h"

#include "core/json_writer.h"

namespace corvamote::recording {

namespace {

std::string notes_to_json(const std::vector<LiveNoteEntry>& notes) { return json::array_of(notes, live_note_to_json); }

}  // namespace

std::string recorder_status_to_json(const RecorderStatus& status) {
  return json::ObjectWriter()
      .boolean("is_recording", status.is_recording)
      .f64("elapsed_seconds", status.elapsed_seconds)
      .f32("system_level", status.system_level)
      .f32("mic_level", status.mic_level)
      .text("title", status.title)
      .raw("live_notes", notes_to_json(status.live_notes))
      .boolean("system_lost", status.system_lost)
      .boolean("mic_lost", status.mic_lost)
      .finish();
}

// `failure` is not among the members, so whoever needs it must read it from the struct. The
// unsigned 64-bit file size is turned into digits here and put in unquoted.
std::string finished_recording_to_json(const FinishedRecording& recording) {
  return json::ObjectWriter()
      .text("id", recording.id)
      .text("title", recording.title)
      .text("file_path", recording.file_path)
      .raw("live_notes", notes_to_json(recording.live_notes))
      .integer("recorded_at_ms", recording.recorded_at_ms)
      .f64("duration_seconds", recording.duration_seconds)
      .raw("file_size_bytes", std::to_string(recording.file_size_bytes))
      .finish();
}

}  // namespace corvamote::recording
