#pragma once
// The bytes of session.json on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::auth {

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_session_bytes(const std::filesystem::path& path);

// Writes a temporary file beside `path` (mode 0600), flushes it, then renames
// it over `path`, so a crash leaves the old or the new content, never a part.
Status replace_session_bytes(const std::filesystem::path& path, std::string_view bytes);

Status remove_session_file(const std::filesystem::path& path);

}  // namespace corvamote::auth
