/*
 * Reads and deletes the session file, passing its bytes on without interpreting them.
 */
#include "accounts/session_file.h"

#include <unistd.h>

#include <cerrno>

#include "core/file_read.h"
#include "core/os_error.h"

namespace corvamote::accounts {

std::optional<std::string> read_session_bytes(const std::filesystem::path& path) {
  auto file = read_whole_file(path);
  if (!file) return std::nullopt;
  return std::move(*file);  // none as well when the file is missing
}

Status remove_session_file(const std::filesystem::path& path) {
  // A file that is already gone counts as deleted, so signing out twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error("cannot delete " + path.string());
  return Status::success();
}

}  // namespace corvamote::accounts
