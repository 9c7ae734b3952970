#include "library/audio_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base64.h"
#include "library/recording_file.h"

namespace corvamote::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* not_found = "Local audio file not found.";
constexpr const char* too_large = "Audio preview is limited to files under 25 MB.";

Error os_error() { return fail(std::strerror(errno)); }

// The file, or an error text; reads at most one byte more than the limit.
Result<std::string> read_limited(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? fail(not_found) : os_error();
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_found);
  }
  // Room for what the file holds now; it grows (up to the limit and one byte)
  // only when the file grows while it is read.
  const size_t most = static_cast<size_t>(audio_preview_limit_bytes) + 1;
  std::string bytes;
  bytes.resize(std::min(static_cast<size_t>(st.st_size) + 1, most));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() == most) break;
      bytes.resize(std::min(bytes.size() * 2, most));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = os_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > audio_preview_limit_bytes) return fail(too_large);
  bytes.resize(got);
  return bytes;
}

}  // namespace

Result<std::string> read_audio_preview_data_url(const std::string& file_path) {
  const auto file = resolve_recording_file(file_path);
  if (!file) return fail(not_found);
  struct stat st{};
  if (::stat(file->c_str(), &st) != 0) return fail(not_found);
  if (static_cast<uint64_t>(st.st_size) > audio_preview_limit_bytes) return fail(too_large);

  auto bytes = read_limited(*file);
  if (!bytes) return Error{bytes.error()};
  return "data:audio/wav;base64," + base64_standard(*bytes);
}

}  // namespace corvamote::library