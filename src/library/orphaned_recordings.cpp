#include "library/orphaned_recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/json_writer.h"
#include "core/recordings_dir.h"
#include "core/text_utf8.h"
#include "core/utf8.h"
#include "recording/wav_writer.h"

namespace corvamote::library {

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

using Header = std::array<unsigned char, recording::wav_header_bytes>;

uint32_t get_u32_le(const unsigned char* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint16_t get_u16_le(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The layout this program writes: RIFF/WAVE, a 16-byte format block of
// integer PCM, one channel, 16,000 Hz, 16 bits, then the data chunk. Only
// such a file can be repaired and uploaded as a recording.
bool is_this_programs_layout(const Header& h) {
  return std::memcmp(&h[0], "RIFF", 4) == 0 && std::memcmp(&h[8], "WAVEfmt ", 8) == 0 && get_u32_le(&h[16]) == 16 &&
         get_u16_le(&h[20]) == 1 && get_u16_le(&h[22]) == 1 && get_u32_le(&h[24]) == 16000 &&
         get_u32_le(&h[28]) == 32000 && get_u16_le(&h[32]) == 2 && get_u16_le(&h[34]) == 16 &&
         std::memcmp(&h[36], "data", 4) == 0;
}

// The entry the scan measured, opened; -1 for a file swapped in since.
int open_listed(int dir_fd, const char* name, int access, const struct stat& listed) {
  FileDescriptor file(::openat(dir_fd, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now{};
  if (file.fd < 0 || ::fstat(file.fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != listed.st_ino ||
      now.st_dev != listed.st_dev)
    return -1;
  return std::exchange(file.fd, -1);
}

bool read_header(int dir_fd, const char* name, const struct stat& listed, Header& header) {
  FileDescriptor file(open_listed(dir_fd, name, O_RDONLY, listed));
  if (file.fd < 0) return false;
  ssize_t n;
  do {
    n = ::pread(file.fd, header.data(), header.size(), 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(header.size());
}

bool put_u32_le(int fd, uint32_t value, off_t at) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  ssize_t n;
  do {
    n = ::pwrite(fd, bytes, 4, at);
  } while (n < 0 && errno == EINTR);
  return n == 4;
}

// Gives the header the sizes of the bytes on disk. Data cut inside a sample
// ends at the last whole one: an odd data size makes players refuse the
// file, so the stray byte stays as the chunk's pad byte, which the RIFF size
// counts.
void repair_wav_header(int dir_fd, const char* name, const struct stat& listed, const Header& header) {
  const auto size = static_cast<uint64_t>(listed.st_size);
  const auto data_bytes = static_cast<uint32_t>((size - recording::wav_header_bytes) & ~uint64_t{1});
  if (get_u32_le(&header[40]) == data_bytes) return;
  FileDescriptor file(open_listed(dir_fd, name, O_RDWR, listed));
  if (file.fd < 0) return;
  if (!put_u32_le(file.fd, static_cast<uint32_t>(size - 8), 4) || !put_u32_le(file.fd, data_bytes, 40)) return;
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
    // A file of another layout is no recording of this program: its length
    // would give a made-up duration, and it is not repaired or offered.
    Header header{};
    if (!read_header(dir_fd, entry->d_name, st, header) || !is_this_programs_layout(header)) continue;
    if (size < max_repairable_size) repair_wav_header(dir_fd, entry->d_name, st, header);

    orphans.push_back(OrphanedRecording{
        .id = *id,
        .file_path = text::from_utf8_lossy((folder / entry->d_name).string()),
        .recorded_at_ms = modification_millis(st),
        .duration_seconds = static_cast<double>(size - recording::wav_header_bytes) / bytes_per_second,
        .file_size_bytes = size,
    });
  }

  std::stable_sort(orphans.begin(), orphans.end(),
                   [](const auto& a, const auto& b) { return a.recorded_at_ms > b.recorded_at_ms; });
  return orphans;
}

}  // namespace corvamote::library