#pragma once
// A note taken during a recording, and its JSON forms.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace corvamote {

struct LiveNoteEntry {
  std::string text;
  double offsetSeconds = 0.0;  // seconds since the recording began
  bool isHighlight = false;
};

// {"text":…,"offsetSeconds":…,"isHighlight":…}, compact.
std::string live_note_to_json(const LiveNoteEntry& note);
// The same three members as a JSON value, for request bodies (whose members
// are written in ascending key order).
nlohmann::json live_note_tree(const LiveNoteEntry& note);
// Reads a note from a parsed JSON value: an object with "text",
// "offsetSeconds" and "isHighlight" in any order (others skipped), or an
// array of exactly those three values in that order.
Result<LiveNoteEntry> live_note_from_json(const nlohmann::json& value);
// Reads a note from JSON text; a member given twice is an error.
Result<LiveNoteEntry> parse_live_note(std::string_view json_text);

}  // namespace corvamote
