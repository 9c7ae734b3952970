#pragma once
// The bytes of session.json on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::accounts {

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_session_bytes(const std::filesystem::path& path);

Status remove_session_file(const std::filesystem::path& path);

}  // namespace corvamote::accounts