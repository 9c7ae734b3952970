#include "library/history_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "core/atomic_file.h"
#include "core/data_dir.h"
#include "core/file_read.h"

namespace corvamote::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* interrupted_upload = "Upload was interrupted.";

// Moves an unreadable history.json out of the way; false when it is still
// in the way.
bool set_aside(const fs::path& path) {
  fs::path aside = path;
  aside += ".corrupt";
  if (std::rename(path.c_str(), aside.c_str()) == 0) return true;
  return errno == ENOENT;
}

}  // namespace

fs::path history_file_path() { return data_dir() / "history.json"; }

std::shared_ptr<HistoryState> load_history_state() {
  auto state = std::make_shared<HistoryState>();
  const auto file = read_whole_file(history_file_path());
  const bool missing = file && !*file;
  std::optional<std::vector<HistoryItem>> items;
  if (file && *file) items = read_history_file(**file);
  auto& list = state->list;  // not shared yet: no lock needed
  list.unreadable_file_on_disk = !missing && !items;
  if (items) {
    for (auto& item : *items) {
      if (item.sync_state != "syncing") continue;
      item.sync_state = "failed";
      item.sync_error = interrupted_upload;
    }
    list.items = std::move(*items);
  }
  list.evicted = load_evicted_recordings(list.items);
  return state;
}

std::vector<HistoryItem> list_history(HistoryState& state) {
  auto guard = state.lock.lock();
  if (guard.poisoned()) return {};
  return state.list.items;
}

std::vector<std::string> ids_ever_in_history(HistoryState& state) {
  auto guard = state.lock.lock();
  if (guard.poisoned()) return {};
  const auto& list = state.list;
  std::vector<std::string> ids(list.evicted.ids.begin(), list.evicted.ids.end());
  for (const auto& item : list.items) ids.push_back(item.id);
  return ids;
}

void upsert_history_item(HistoryState& state, HistoryItem item) {
  // One hold for the change and the write: the file gets the list as it
  // stands, so of two upserts that race the last file written has both.
  auto guard = state.lock.lock();
  if (guard.poisoned()) return;
  auto& list = state.list;
  auto& items = list.items;
  auto existing = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == item.id; });
  if (existing != items.end()) {
    *existing = std::move(item);
  } else {
    items.insert(items.begin(), std::move(item));
    if (items.size() > history_item_limit) {
      const auto cut = items.begin() + static_cast<std::ptrdiff_t>(history_item_limit);
      remember_evicted(list.evicted, cut, items.end());
      items.erase(cut, items.end());
    }
  }

  std::string text;
  try {
    text = history_list_to_json(items);
  } catch (const std::exception&) {
    return;  // nothing written; the list keeps the change
  }
  const fs::path path = history_file_path();
  if (list.unreadable_file_on_disk) {
    if (!set_aside(path)) return;
    list.unreadable_file_on_disk = false;
  }
  // A history that no longer holds a file is never written before the record
  // that does, so no crash makes the file look like an interrupted recording.
  if (!save_evicted_recordings(list.evicted)) return;
  (void)replace_file_contents(path, text);
}

}  // namespace corvamote::library