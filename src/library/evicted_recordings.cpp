#include "library/evicted_recordings.h"

#include <optional>

#include "core/atomic_file.h"
#include "core/data_dir.h"
#include "core/file_read.h"
#include "core/json_writer.h"
#include "core/recordings_dir.h"
#include "core/strict_json.h"
#include "library/history_store.h"
#include "library/orphaned_recordings.h"

namespace corvamote::library {

namespace fs = std::filesystem;

namespace {

std::optional<std::set<std::string>> read_ids(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value || !value->is(json::Value::Kind::array)) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& item : value->items) {
    std::string id;
    if (!json::read_text(item, id)) return std::nullopt;
    ids.insert(std::move(id));
  }
  return ids;
}

// What a version without the record left: it offered every file pushed out
// of its history as an orphan. Items enter the history at its head, so the
// last one was stored before every other, and a file pushed out before it
// was last written before it was recorded. Older orphans than that are taken
// as pushed out; a crash orphan among them has been offered at every start
// since and its file stays where it is.
std::set<std::string> rebuilt_ids(const std::vector<HistoryItem>& history) {
  std::set<std::string> ids;
  if (history.size() < history_item_limit) return ids;  // nothing was ever pushed out
  const int64_t earliest_stored_recorded_at = history.back().recorded_at_ms;
  std::vector<std::string> history_ids;
  for (const auto& item : history) history_ids.push_back(item.id);
  for (const auto& orphan : scan_orphaned_recordings(history_ids, std::nullopt, {}))
    if (orphan.recorded_at_ms < earliest_stored_recorded_at) ids.insert(orphan.id);
  return ids;
}

}  // namespace

fs::path evicted_recordings_path() { return data_dir() / "evicted_recordings.json"; }

EvictedRecordings load_evicted_recordings(const std::vector<HistoryItem>& history) {
  const auto file = read_whole_file(evicted_recordings_path());
  if (file && *file) {
    if (auto ids = read_ids(**file)) return {std::move(*ids), false};
  }
  return {rebuilt_ids(history), true};
}

void remember_evicted(EvictedRecordings& record, std::vector<HistoryItem>::const_iterator first,
                      std::vector<HistoryItem>::const_iterator last) {
  for (auto item = first; item != last; ++item) record.ids.insert(item->id);
  record.unsaved = true;
}

Status save_evicted_recordings(EvictedRecordings& record) {
  if (!record.unsaved) return Status::success();
  const fs::path folder = recordings_dir();
  std::error_code ec;
  std::erase_if(record.ids, [&](const std::string& id) {
    return fs::symlink_status(folder / (id + ".wav"), ec).type() == fs::file_type::not_found;
  });
  std::vector<std::string> texts;
  for (const auto& id : record.ids) texts.push_back(json::quote(id));
  auto written = replace_file_contents(evicted_recordings_path(), json::array(texts));
  if (written) record.unsaved = false;
  return written;
}

}  // namespace corvamote::library