#pragma once
// Where the user chose to upload a recording, as the pages pass it and the
// history stores it.

#include <optional>
#include <string>

namespace corvamote::sync {

struct SyncDestination {
  // Exactly "team" uploads into a team; any other text into the personal space.
  std::string target_kind;
  std::optional<std::string> team_id;
  std::optional<std::string> folder_id;
  // The name the user saw when choosing, shown in the history.
  std::string destination_label;
};

}  // namespace corvamote::sync
