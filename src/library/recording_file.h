#pragma once
// A recording's file as a page or a history item names it: accepted only as a
// regular file directly inside the Recordings folder once every link and
// ".." is resolved, so no path from outside can reach another file.

#include <filesystem>
#include <optional>
#include <string>

namespace corvamote::library {

// The resolved path, or none for anything else (missing, elsewhere, a folder).
std::optional<std::filesystem::path> resolve_recording_file(const std::string& file_path);

}  // namespace corvamote::library