/*
 * Converts notes to JSON and back, with reading strict: one member of the wrong type rejects its
 * note, and one rejected note ends the whole read.
 */
#include "recording/live_note.h"

#include <optional>

#include "core/json_writer.h"

namespace corvamote::recording {

namespace {

using json::Value;
using Kind = json::Value::Kind;

// The order matters: a field's index here selects its case in read_note, so a change must be made
// in both places.
constexpr json::RecordField note_fields[] = {{"text"}, {"offsetSeconds"}, {"isHighlight"}};

std::optional<LiveNoteEntry> read_note(const Value& v) {
  LiveNoteEntry note;
  auto read = [&](size_t field, const Value& member) {
    switch (field) {
      case 0: return json::read_text(member, note.text);
      case 1: {
        auto offset = json::number_of(member);
        if (offset) note.offsetSeconds = *offset;
        return offset.has_value();
      }
      default:
        if (!member.is(Kind::boolean)) return false;
        note.isHighlight = member.boolean;
        return true;
    }
  };
  if (!json::read_record(v, note_fields, read)) return std::nullopt;
  return note;
}

}  // namespace

// Notes read before a bad element stay in the output: if the third of four fails, the first two
// have been appended. A caller must not take false to mean unchanged.
bool read_live_notes(const Value& v, std::vector<LiveNoteEntry>& out) {
  if (!v.is(Kind::array)) return false;
  for (const auto& element : v.items) {
    auto note = read_note(element);
    if (!note) return false;
    out.push_back(std::move(*note));
  }
  return true;
}

std::string live_note_to_json(const LiveNoteEntry& note) {
  return json::ObjectWriter()
      .text("text", note.text)
      .f64("offsetSeconds", note.offsetSeconds)
      .boolean("isHighlight", note.isHighlight)
      .finish();
}

}  // namespace corvamote::recording
