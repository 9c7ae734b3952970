#pragma once
// WAV-shaped files of any size for the orphan and preview tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace corvamote::testing {

inline void put_le32(std::array<unsigned char, 44>& header, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t file_le32(const std::filesystem::path& path, size_t at) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A canonical 16 kHz mono 16-bit header whose sizes say `data_size`,
// followed by zeros up to `size` bytes (sparse, so large files cost nothing).
inline void write_wav(const std::filesystem::path& path, uint64_t size, uint32_t data_size) {
  std::array<unsigned char, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_le32(h, 4, data_size + 36);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le32(h, 16, 16);
  h[20] = 1;
  h[22] = 1;
  put_le32(h, 24, 16000);
  put_le32(h, 28, 32000);
  h[32] = 2;
  h[34] = 16;
  std::memcpy(&h[36], "data", 4);
  put_le32(h, 40, data_size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(std::min<uint64_t>(size, 44)));
  }
  std::filesystem::resize_file(path, size);
}

// A file of `size` bytes that is not a WAV file at all.
inline void write_plain(const std::filesystem::path& path, uint64_t size, char fill = 'z') {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(std::min<uint64_t>(size, 64), fill);
  }
  std::filesystem::resize_file(path, size);
}

// Sets the modification time (seconds since the epoch, with nanoseconds).
inline void set_mtime(const std::filesystem::path& path, int64_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline struct timespec mtime_of(const std::filesystem::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mtim;
}

}  // namespace corvamote::testing
