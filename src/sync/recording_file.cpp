/*
 * Compares resolved paths first, then reads the size of a regular file.
 */
#include "sync/recording_file.h"

#include <sys/stat.h>

#include <filesystem>

#include "lib/recordings_dir.h"

namespace corvamote::sync {

namespace fs = std::filesystem;

std::optional<uint64_t> recording_file_size(const std::string& file_path) {
  std::error_code ec;
  const fs::path file = fs::canonical(file_path, ec);
  if (ec) return std::nullopt;
  // The folder is resolved as well; otherwise a recordings folder reached through a link would
  // never match the file's resolved parent.
  const fs::path folder = fs::canonical(recordings_dir(), ec);
  if (ec || file.parent_path() != folder) return std::nullopt;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace corvamote::sync
