#include "library/history_item.h"

#include <iterator>

#include "core/json_writer.h"
#include "core/strict_json.h"

namespace corvamote::library {

namespace {

using json::Value;
using Kind = json::Value::Kind;

// The twelve members in the order of the record and of the array form.
enum Field { id, title, file_path, recorded_at_ms, duration_seconds, destination_label, target_kind, team_id,
             folder_id, live_notes, sync_state, sync_error, field_count };

constexpr json::RecordField fields[] = {
    {"id"},
    {"title"},
    {"file_path"},
    {"recorded_at_ms"},
    {"duration_seconds"},
    {"destination_label"},
    {"target_kind"},
    {"team_id", true},
    {"folder_id", true},
    {"live_notes"},
    {"sync_state"},
    {"sync_error", true},
};
static_assert(std::size(fields) == field_count);

bool read_field(HistoryItem& item, size_t field, const Value& v) {
  auto text = [&](std::string& out) { return json::read_text(v, out); };
  switch (static_cast<Field>(field)) {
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
    case team_id: return json::read_optional_text(v, item.team_id);
    case folder_id: return json::read_optional_text(v, item.folder_id);
    case live_notes: return recording::read_live_notes(v, item.live_notes);
    case sync_state: return text(item.sync_state);
    case sync_error: return json::read_optional_text(v, item.sync_error);
    case field_count: break;
  }
  return false;
}

std::optional<HistoryItem> read_item(const Value& v) {
  HistoryItem item;
  auto read = [&](size_t field, const Value& member) { return read_field(item, field, member); };
  if (!json::read_record(v, fields, read)) return std::nullopt;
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
      .raw("live_notes", json::array_of(item.live_notes, recording::live_note_to_json))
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

}  // namespace corvamote::library