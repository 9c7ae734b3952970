#include "lib/live_note.h"

#include <cmath>
#include <optional>
#include <set>

#include "core/json_writer.h"

namespace corvamote {

namespace {

constexpr const char* expected_note = "struct LiveNoteEntry with 3 elements";

std::string type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number";
  }
}

Error wrong_type(const nlohmann::json& found, const char* wanted) {
  return fail("invalid type: " + type_name(found) + ", expected " + wanted);
}

Result<LiveNoteEntry> from_members(const nlohmann::json* text, const nlohmann::json* offset,
                                   const nlohmann::json* highlight) {
  if (!text->is_string()) return wrong_type(*text, "a string");
  if (!offset->is_number()) return wrong_type(*offset, "f64");
  if (!highlight->is_boolean()) return wrong_type(*highlight, "a boolean");
  return LiveNoteEntry{text->get<std::string>(), offset->get<double>(), highlight->get<bool>()};
}

}  // namespace

std::string live_note_to_json(const LiveNoteEntry& note) {
  return json::ObjectWriter()
      .text("text", note.text)
      .f64("offsetSeconds", note.offsetSeconds)
      .boolean("isHighlight", note.isHighlight)
      .finish();
}

nlohmann::json live_note_tree(const LiveNoteEntry& note) {
  nlohmann::json tree = nlohmann::json::object();
  tree["text"] = note.text;
  tree["offsetSeconds"] = std::isfinite(note.offsetSeconds) ? nlohmann::json(note.offsetSeconds) : nlohmann::json();
  tree["isHighlight"] = note.isHighlight;
  return tree;
}

Result<LiveNoteEntry> live_note_from_json(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != 3)
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + expected_note);
    return from_members(&value[0], &value[1], &value[2]);
  }
  if (!value.is_object()) return wrong_type(value, expected_note);
  const nlohmann::json* members[3] = {};
  const char* names[3] = {"text", "offsetSeconds", "isHighlight"};
  for (auto it = value.begin(); it != value.end(); ++it)
    for (int i = 0; i < 3; ++i)
      if (it.key() == names[i]) members[i] = &it.value();
  for (int i = 0; i < 3; ++i)
    if (!members[i]) return fail(std::string("missing field `") + names[i] + "`");
  return from_members(members[0], members[1], members[2]);
}

Result<LiveNoteEntry> parse_live_note(std::string_view json_text) {
  // The parsed tree keeps one value per name, so a name the note gives twice
  // is caught while parsing (values that are skipped are not looked into).
  std::set<std::string> names;
  std::optional<std::string> duplicate;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !duplicate &&
        !names.insert(parsed.get<std::string>()).second)
      duplicate = parsed.get<std::string>();
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(json_text.begin(), json_text.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");
  return live_note_from_json(value);
}

}  // namespace corvamote
