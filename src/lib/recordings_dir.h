#pragma once
// The Recordings folder of the data folder: one WAV file per recording,
// named by the recording's id.

#include <filesystem>

namespace corvamote {

// Built anew on every call; the folder chain is created each time and a
// failure to create it is ignored (whatever uses the path then fails).
std::filesystem::path recordings_dir();

}  // namespace corvamote
