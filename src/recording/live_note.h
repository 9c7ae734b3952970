#pragma once
// A note taken during a recording, and its JSON form.

#include <string>

namespace corvamote::recording {

struct LiveNoteEntry {
  std::string text;
  double offsetSeconds = 0.0;  // seconds since the recording began
  bool isHighlight = false;
};

// {"text":…,"offsetSeconds":…,"isHighlight":…}, compact.
std::string live_note_to_json(const LiveNoteEntry& note);

}  // namespace corvamote::recording