#pragma once
// The local history of recordings, newest first, kept in memory and in
// history.json in the data folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "library/busy_recordings.h"
#include "library/evicted_recordings.h"
#include "library/history_item.h"

namespace corvamote::library {

// An insertion cuts the list to this many items; a replacement never does.
inline constexpr size_t history_item_limit = 50;

struct HistoryList {
  std::vector<HistoryItem> items;
  // history.json was there but did not read: it is moved aside (".corrupt")
  // before the first write replaces it.
  bool unreadable_file_on_disk = false;
  // What insertions cut off; its file is written before the history's.
  EvictedRecordings evicted;
  // The last write of history.json failed: the file lacks changes that the
  // list holds, until a later write succeeds.
  bool unsaved = false;
};

// Told how a write of history.json went when it matters: the reason of each
// write that fails, and none for the first write that succeeds after one
// failed. Called under the history's lock, in the order of the writes, so it
// must neither wait nor touch the history.
using HistorySaveListener = std::function<void(const std::optional<std::string>& failure)>;

struct HistoryState {
  PoisonableMutex lock;
  HistoryList list;  // guarded by `lock`
  HistorySaveListener save_listener;  // guarded by `lock`
  // The upload's client (default settings, no overall time-out), shared by
  // uploads that run at the same time; the error text when HTTP cannot start.
  Result<http::HttpClient> http_client = http::HttpClient::create();
  // Ids whose files a stop or an upload is working on (see BusyRecordings).
  BusyRecordings busy_recordings;
};

// history.json in the data folder (created on every call).
std::filesystem::path history_file_path();

// Reads history.json; never fails (a missing or invalid file gives an empty
// list) and never writes. An item still "syncing" was cut off by an exit and
// is taken as "failed" with "Upload was interrupted.", so it can be retried.
std::shared_ptr<HistoryState> load_history_state();

// A copy of the whole list; empty when the lock is poisoned.
std::vector<HistoryItem> list_history(HistoryState& state);

// The ids of the items and of the recordings pushed out of the history: the
// files that are no orphans. Empty when the lock is poisoned.
std::vector<std::string> ids_ever_in_history(HistoryState& state);

// Replaces the first item with the same id in place, or inserts the item at
// the head and keeps the first 50, remembering the ids it cuts off; then
// rewrites history.json with the whole list, once the record of those ids is
// written. The list keeps the change whether or not the files could be
// written: every later change writes the whole list again. A write that
// succeeds removes the live-recording files of the items it saved.
void upsert_history_item(HistoryState& state, HistoryItem item);

// Writes history.json again when the last write failed, and only then: the
// list's last chance before the program ends.
void save_unsaved_history(HistoryState& state);

void set_history_save_listener(HistoryState& state, HistorySaveListener listener);

}  // namespace corvamote::library