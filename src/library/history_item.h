#pragma once
// One recording of the local history, and the form in which history.json
// holds the list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/live_note.h"

namespace corvamote::library {

struct HistoryItem {
  std::string id;
  std::string title;
  std::string file_path;
  int64_t recorded_at_ms = 0;
  double duration_seconds = 0;
  std::string destination_label;
  std::string target_kind;
  std::optional<std::string> team_id;
  std::optional<std::string> folder_id;
  std::vector<recording::LiveNoteEntry> live_notes;
  std::string sync_state;
  std::optional<std::string> sync_error;
};

// The compact object form, every member present in the order above.
std::string history_item_to_json(const HistoryItem& item);
// The array of items: the content of history.json and the reply of list_history.
std::string history_list_to_json(const std::vector<HistoryItem>& items);

// The list that history.json holds, or none when the text breaks any of the
// file's reading rules (one bad item spoils the whole file).
std::optional<std::vector<HistoryItem>> read_history_file(std::string_view text);

}  // namespace corvamote::library