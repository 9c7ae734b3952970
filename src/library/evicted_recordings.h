#pragma once
// The recordings that insertions pushed out of the 50-item history. Their
// files stay in the Recordings folder after the upload; this record keeps the
// orphan scan from offering them as interrupted recordings. It is the file
// evicted_recordings.json in the data folder, a JSON array of ids, and it is
// written before any history.json that no longer holds them.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "library/history_item.h"

namespace corvamote::library {

struct EvictedRecordings {
  std::set<std::string> ids;
  // The file does not hold every id yet.
  bool unsaved = false;
};

// evicted_recordings.json in the data folder (created on every call).
std::filesystem::path evicted_recordings_path();

// Reads the record; never fails and never writes it. Without a readable record
// (the folder was last used by a version that kept none) it is rebuilt from
// what that version left: with a full history, the orphans last written
// before the history's earliest-stored item was recorded are taken as pushed
// out; files written since then stay offered, since a crash may have left
// them. The rebuilt record is unsaved; rebuilding lists the orphans through
// the scan, which repairs their headers on the way.
EvictedRecordings load_evicted_recordings(const std::vector<HistoryItem>& history);

// Adds the ids of the items the history is letting go.
void remember_evicted(EvictedRecordings& record, std::vector<HistoryItem>::const_iterator first,
                      std::vector<HistoryItem>::const_iterator last);

// When unsaved: forgets the ids whose file is gone, then replaces the file.
Status save_evicted_recordings(EvictedRecordings& record);

}  // namespace corvamote::library