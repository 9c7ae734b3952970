#pragma once
// The per-user data folder that holds history.json, session.json and the
// Recordings folder.

#include <filesystem>

namespace corvamote {

// $XDG_DATA_HOME/Corvamote (default ~/.local/share/Corvamote), or a private
// folder of this user under the temporary folder when no home can be found.
// Built anew on every call; the folder chain is created each time and a
// failure to create it is ignored (the file operation that follows reports it).
std::filesystem::path data_dir();

}  // namespace corvamote
