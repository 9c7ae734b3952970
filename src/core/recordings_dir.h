#pragma once
// The Recordings folder in the data folder, where each recording's WAV file is.

#include <filesystem>

namespace corvamote {

// Built anew on every call; the folder chain is created each time and a
// failure to create it is ignored (the file operation that follows reports it).
std::filesystem::path recordings_dir();

}  // namespace corvamote
