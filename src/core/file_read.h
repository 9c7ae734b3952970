#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace corvamote {

// The file's bytes; none when there is no such file (or a folder on its path
// is not a folder); an error when it is there but cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace corvamote
