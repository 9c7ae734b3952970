#pragma once
// The local history of recordings, kept in history.json.

#include <memory>
#include <mutex>

namespace corvamote {

struct HistoryState {
  std::mutex lock;
};

// Reads history.json; never fails (a missing or invalid file gives an empty list).
std::shared_ptr<HistoryState> load_history_state();

}  // namespace corvamote
