#pragma once
// Reads a recording's WAV file back the way another program would, for tests.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace corvamote::testing {

struct WavFile {
  std::vector<uint8_t> bytes;

  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<size_t>(i)];
    return v;
  }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
  std::string tag(size_t at) const { return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4); }

  uint32_t riff_size() const { return u32(4); }
  uint32_t header_data_bytes() const { return u32(40); }
  size_t data_bytes_present() const { return bytes.size() - 44; }
  size_t samples_present() const { return data_bytes_present() / 2; }

  // The fixed fields of a mono 16 kHz 16-bit PCM header.
  bool has_pcm_header() const {
    return bytes.size() >= 44 && tag(0) == "RIFF" && tag(8) == "WAVE" && tag(12) == "fmt " && u32(16) == 16 &&
           u16(20) == 1 && u16(22) == 1 && u32(24) == 16000 && u32(28) == 32000 && u16(32) == 2 && u16(34) == 16 &&
           tag(36) == "data";
  }

  std::vector<int16_t> samples() const {
    std::vector<int16_t> out(samples_present());
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
  }
};

inline std::optional<WavFile> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  WavFile file{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
  if (file.bytes.size() < 44) return std::nullopt;
  return file;
}

}  // namespace corvamote::testing
