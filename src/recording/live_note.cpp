#include "recording/live_note.h"

#include "core/json_writer.h"

namespace corvamote::recording {

std::string live_note_to_json(const LiveNoteEntry& note) {
  return json::ObjectWriter()
      .text("text", note.text)
      .f64("offsetSeconds", note.offsetSeconds)
      .boolean("isHighlight", note.isHighlight)
      .finish();
}

}  // namespace corvamote::recording