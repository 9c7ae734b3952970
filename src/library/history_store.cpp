#include "library/history_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "core/atomic_file.h"
#include "core/data_dir.h"
#include "core/file_read.h"
#include "core/os_error.h"
#include "library/live_recording_file.h"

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

// Writes the whole list, first moving an unreadable file aside.
Status write_history_file(HistoryList& list) {
  std::string text;
  try {
    text = history_list_to_json(list.items);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const fs::path path = history_file_path();
  if (list.unreadable_file_on_disk) {
    if (!set_aside(path)) return os_error("cannot move the unreadable " + path.string() + " aside");
    list.unreadable_file_on_disk = false;
  }
  // A history that no longer holds a file is never written before the record
  // that does, so no crash makes the file look like an interrupted recording.
  if (Status saved = save_evicted_recordings(list.evicted); !saved) return saved;
  return replace_file_contents(path, text);
}

// Under the lock: writes the whole list and tells the listener what it
// needs to know; a write that succeeds lets go of the live-recording files of
// the items it saved.
void save_history(HistoryState& state) {
  HistoryList& list = state.list;
  const Status written = write_history_file(list);
  if (written) {
    std::vector<std::string> ids;
    for (const auto& saved : list.items) ids.push_back(saved.id);
    remove_live_recording_files(ids);
  }
  const bool worth_telling = !written || list.unsaved;
  list.unsaved = !written;
  if (worth_telling && state.save_listener)
    state.save_listener(written ? std::nullopt : std::optional<std::string>(written.error()));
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

  save_history(state);
}

void save_unsaved_history(HistoryState& state) {
  auto guard = state.lock.lock();
  if (guard.poisoned() || !state.list.unsaved) return;
  save_history(state);
}

void set_history_save_listener(HistoryState& state, HistorySaveListener listener) {
  auto guard = state.lock.lock();
  if (guard.poisoned()) return;
  state.save_listener = std::move(listener);
}

}  // namespace corvamote::library