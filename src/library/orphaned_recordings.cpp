#include "library/orphaned_recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/clock.h"
#include "core/json_writer.h"
#include "core/recordings_dir.h"
#include "core/text_utf8.h"
#include "core/utf8.h"
#include "recording/wav_writer.h"

namespace corvamote {

namespace {

constexpr uint64_t max_repairable_size = uint64_t{1} << 32;  // the header's fields are 32-bit
constexpr double bytes_per_second = 32000.0;                 // 16 kHz mono 16-bit

struct Directory {
  explicit Directory(const char* path) : handle(::opendir(path)) {}
  ~Directory() {
    if (handle) ::closedir(handle);
  }
  DIR* handle;
};

struct FileDescriptor {
  explicit FileDescriptor(int fd) : fd(fd) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

uint32_t get_u32_le(const unsigned char* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// `listed` is the entry the scan measured; a file swapped in since is left alone.
void repair_wav_header(int dir_fd, const char* name, const struct stat& listed) {
  FileDescriptor file(::openat(dir_fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return;
  struct stat now{};
  if (::fstat(file.fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != listed.st_ino ||
      now.st_dev != listed.st_dev)
    return;
  std::array<unsigned char, audio::wav_header_bytes> header{};
  if (::pread(file.fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return;
  const auto size = static_cast<uint64_t>(listed.st_size);
  if (std::memcmp(&header[0], "RIFF", 4) != 0 || std::memcmp(&header[8], "WAVE", 4) != 0 ||
      std::memcmp(&header[36], "data", 4) != 0)
    return;
  const uint64_t data_bytes = size - audio::wav_header_bytes;
  if (get_u32_le(&header[40]) == data_bytes) return;
  if (audio::write_wav_sizes(file.fd, data_bytes) != 0) return;
  // The file keeps the time of the recording, so the list's order and dates
  // do not change because of a repair.
  const struct timespec times[2] = {{0, UTIME_OMIT}, listed.st_mtim};
  ::futimens(file.fd, times);
}

int64_t modification_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return system_clock().unix_millis();
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The id of "<id>.wav", or none for any other name.
std::optional<std::string> recording_id(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "wav") return std::nullopt;
  auto stem = name.substr(0, dot);
  if (!utf8::is_valid(stem)) return std::nullopt;
  return std::string(stem);
}

}  // namespace

std::string orphaned_recording_to_json(const OrphanedRecording& orphan) {
  return json::ObjectWriter()
      .text("id", orphan.id)
      .text("file_path", orphan.file_path)
      .integer("recorded_at_ms", orphan.recorded_at_ms)
      .f64("duration_seconds", orphan.duration_seconds)
      .raw("file_size_bytes", std::to_string(orphan.file_size_bytes))
      .finish();
}

std::vector<OrphanedRecording> scan_orphaned_recordings(const std::vector<std::string>& history_ids,
                                                        const std::optional<std::string>& active_id,
                                                        const std::set<std::string>& busy_ids) {
  const auto folder = recordings_dir();
  Directory dir(folder.c_str());
  std::vector<OrphanedRecording> orphans;
  if (!dir.handle) return orphans;
  const int dir_fd = ::dirfd(dir.handle);

  while (const dirent* entry = ::readdir(dir.handle)) {
    auto id = recording_id(entry->d_name);
    if (!id) continue;
    // The recording in progress and the files of a stop or an upload are
    // never opened.
    if (active_id && *id == *active_id) continue;
    if (busy_ids.count(*id)) continue;
    if (std::find(history_ids.begin(), history_ids.end(), *id) != history_ids.end()) continue;

    struct stat st{};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // links and folders are never recordings
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size <= smallest_orphan_size_exclusive) continue;
    if (size < max_repairable_size) repair_wav_header(dir_fd, entry->d_name, st);

    orphans.push_back(OrphanedRecording{
        .id = *id,
        .file_path = text::from_utf8_lossy((folder / entry->d_name).string()),
        .recorded_at_ms = modification_millis(st),
        .duration_seconds = static_cast<double>(size - audio::wav_header_bytes) / bytes_per_second,
        .file_size_bytes = size,
    });
  }

  std::stable_sort(orphans.begin(), orphans.end(),
                   [](const auto& a, const auto& b) { return a.recorded_at_ms > b.recorded_at_ms; });
  return orphans;
}

}  // namespace corvamote
