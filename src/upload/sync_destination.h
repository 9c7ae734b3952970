#pragma once
// Where the user chose to upload a recording, as the pages pass it and the
// history stores it.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvamote::upload {

struct SyncDestination {
  // Exactly "team" uploads into a team; any other text into the personal space.
  std::string target_kind;
  std::optional<std::string> team_id;
  std::optional<std::string> folder_id;
  // The name the user saw when choosing, shown in the history.
  std::string destination_label;
};

// The destination the main page shows as chosen, as it last told the native
// side: a recording stopped without the page (at exit) is stored for it.
class ChosenDestination {
 public:
  void set(SyncDestination destination) {
    std::lock_guard lock(mutex_);
    chosen_ = std::move(destination);
  }
  std::optional<SyncDestination> get() const {
    std::lock_guard lock(mutex_);
    return chosen_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SyncDestination> chosen_;
};

}  // namespace corvamote::upload