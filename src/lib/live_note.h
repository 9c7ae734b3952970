#pragma once
// A note taken during a recording.

#include <string>

namespace corvamote {

struct LiveNoteEntry {
  std::string text;
  double offset_seconds = 0;
  bool is_highlight = false;
};

// {"text":…,"offsetSeconds":…,"isHighlight":…}
std::string live_note_to_json(const LiveNoteEntry& note);

}  // namespace corvamote
