#include "lib/history_item.h"

#include <array>

#include "core/json_writer.h"
#include "core/strict_json.h"

namespace corvamote {

namespace {

using json::Value;
using Kind = json::Value::Kind;

std::optional<std::string> read_text(const Value& v) {
  if (!v.is(Kind::string)) return std::nullopt;
  return v.text;
}

// An optional text: null or a string.
bool read_optional_text(const Value& v, std::optional<std::string>& out) {
  if (v.is(Kind::null)) {
    out.reset();
    return true;
  }
  if (!v.is(Kind::string)) return false;
  out = v.text;
  return true;
}

std::optional<LiveNoteEntry> read_note(const Value& v) {
  std::optional<std::string> text;
  std::optional<double> offset;
  std::optional<bool> highlight;
  auto read_highlight = [](const Value& b) { return b.is(Kind::boolean) ? std::optional<bool>(b.boolean) : std::nullopt; };
  if (v.is(Kind::array)) {
    if (v.items.size() != 3) return std::nullopt;
    text = read_text(v.items[0]);
    offset = json::number_of(v.items[1]);
    highlight = read_highlight(v.items[2]);
  } else if (v.is(Kind::object)) {
    bool seen[3] = {false, false, false};
    for (const auto& [name, member] : v.members) {
      int slot = name == "text" ? 0 : name == "offsetSeconds" ? 1 : name == "isHighlight" ? 2 : -1;
      if (slot < 0) continue;
      if (seen[slot]) return std::nullopt;
      seen[slot] = true;
      if (slot == 0 && !(text = read_text(member))) return std::nullopt;
      if (slot == 1 && !(offset = json::number_of(member))) return std::nullopt;
      if (slot == 2 && !(highlight = read_highlight(member))) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!text || !offset || !highlight) return std::nullopt;
  return LiveNoteEntry{*text, *offset, *highlight};
}

bool read_notes(const Value& v, std::vector<LiveNoteEntry>& out) {
  if (!v.is(Kind::array)) return false;
  for (const auto& element : v.items) {
    auto note = read_note(element);
    if (!note) return false;
    out.push_back(std::move(*note));
  }
  return true;
}

// The twelve members in the order of the record and of the array form.
enum Field { id, title, file_path, recorded_at_ms, duration_seconds, destination_label, target_kind, team_id,
             folder_id, live_notes, sync_state, sync_error, field_count };

constexpr std::array<std::string_view, field_count> field_names{
    "id", "title", "file_path", "recorded_at_ms", "duration_seconds", "destination_label",
    "target_kind", "team_id", "folder_id", "live_notes", "sync_state", "sync_error"};

bool is_optional(int field) { return field == team_id || field == folder_id || field == sync_error; }

bool read_field(HistoryItem& item, int field, const Value& v) {
  auto text = [&](std::string& out) {
    auto t = read_text(v);
    if (t) out = std::move(*t);
    return t.has_value();
  };
  switch (field) {
    case id: return text(item.id);
    case title: return text(item.title);
    case file_path: return text(item.file_path);
    case recorded_at_ms: {
      auto n = json::integer_of(v);
      if (n) item.recorded_at_ms = *n;
      return n.has_value();
    }
    case duration_seconds: {
      auto d = json::number_of(v);
      if (d) item.duration_seconds = *d;
      return d.has_value();
    }
    case destination_label: return text(item.destination_label);
    case target_kind: return text(item.target_kind);
    case team_id: return read_optional_text(v, item.team_id);
    case folder_id: return read_optional_text(v, item.folder_id);
    case live_notes: return read_notes(v, item.live_notes);
    case sync_state: return text(item.sync_state);
    case sync_error: return read_optional_text(v, item.sync_error);
  }
  return false;
}

std::optional<HistoryItem> read_item(const Value& v) {
  HistoryItem item;
  if (v.is(Kind::array)) {
    if (v.items.size() != field_count) return std::nullopt;
    for (int f = 0; f < field_count; ++f)
      if (!read_field(item, f, v.items[static_cast<size_t>(f)])) return std::nullopt;
    return item;
  }
  if (!v.is(Kind::object)) return std::nullopt;
  std::array<bool, field_count> seen{};
  for (const auto& [name, member] : v.members) {
    int field = 0;
    while (field < field_count && field_names[static_cast<size_t>(field)] != name) ++field;
    if (field == field_count) continue;  // unknown members are skipped
    if (seen[static_cast<size_t>(field)]) return std::nullopt;
    seen[static_cast<size_t>(field)] = true;
    if (!read_field(item, field, member)) return std::nullopt;
  }
  for (int f = 0; f < field_count; ++f)
    if (!seen[static_cast<size_t>(f)] && !is_optional(f)) return std::nullopt;
  return item;
}

}  // namespace

std::string history_item_to_json(const HistoryItem& item) {
  return json::ObjectWriter()
      .text("id", item.id)
      .text("title", item.title)
      .text("file_path", item.file_path)
      .integer("recorded_at_ms", item.recorded_at_ms)
      .f64("duration_seconds", item.duration_seconds)
      .text("destination_label", item.destination_label)
      .text("target_kind", item.target_kind)
      .optional_text("team_id", item.team_id)
      .optional_text("folder_id", item.folder_id)
      .raw("live_notes", json::array_of(item.live_notes, live_note_to_json))
      .text("sync_state", item.sync_state)
      .optional_text("sync_error", item.sync_error)
      .finish();
}

std::string history_list_to_json(const std::vector<HistoryItem>& items) {
  return json::array_of(items, history_item_to_json);
}

std::optional<std::vector<HistoryItem>> read_history_file(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document || !document->is(Kind::array)) return std::nullopt;
  std::vector<HistoryItem> items;
  items.reserve(document->items.size());
  for (const auto& element : document->items) {
    auto item = read_item(element);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace corvamote
