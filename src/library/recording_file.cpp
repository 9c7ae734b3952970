/*
 * Resolves the given path and the Recordings folder alike, then compares parents and checks the
 * type.
 */
#include "library/recording_file.h"

#include <sys/stat.h>

#include "core/recordings_dir.h"

namespace corvamote::library {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_recording_file(const std::string& file_path) {
  std::error_code ec;
  const fs::path file = fs::canonical(file_path, ec);
  if (ec) return std::nullopt;
  const fs::path folder = fs::canonical(recordings_dir(), ec);
  // Equality, not a prefix: a file in a subfolder of the folder is refused.
  if (ec || file.parent_path() != folder) return std::nullopt;
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

}  // namespace corvamote::library
