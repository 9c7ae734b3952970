#pragma once
// Replacing a file so that a crash at any moment leaves either the old or the
// new content in place, never a part of it.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace corvamote {

// Writes `content` to a temporary file beside `path` (mode 0600), flushes it
// to the disk, then renames it over `path`. On failure `path` is untouched.
Status replace_file_contents(const std::filesystem::path& path, std::string_view content);

}  // namespace corvamote
