#pragma once
// A note taken during a recording, and its JSON form.

#include <string>
#include <vector>

#include "core/strict_json.h"

namespace corvamote::recording {

struct LiveNoteEntry {
  std::string text;
  double offsetSeconds = 0.0;  // seconds since the recording began
  bool isHighlight = false;
};

// {"text":…,"offsetSeconds":…,"isHighlight":…}, compact.
std::string live_note_to_json(const LiveNoteEntry& note);

// Appends the notes of a JSON array of that form (as a record: an object or
// an array of the three values) to `out`; false when any element is not one.
bool read_live_notes(const json::Value& array, std::vector<LiveNoteEntry>& out);

}  // namespace corvamote::recording