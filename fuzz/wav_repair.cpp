// The header repair of orphaned recordings, over a file in a temporary
// Recordings folder: a header of this program's layout left out of date by an
// interrupted recording gets the sizes of the bytes on disk, its data cut to
// whole samples; any other file keeps every byte and is not offered; all keep
// their size and time, and the orphan's JSON reads back.
//
// The input is the file's start; files of 1600 bytes or less are never
// orphans, so shorter inputs are padded with zeros.

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/recordings_dir.h"
#include "core/strict_json.h"
#include "library/orphaned_recordings.h"
#include "support/checks.h"

using namespace corvamote;

namespace {

constexpr size_t kHeader = 44;
// Bytes 16 to 35: a 16-byte format block of PCM, one channel, 16,000 Hz,
// 32,000 bytes a second, 2 bytes a frame, 16 bits.
const std::string this_programs_format("\x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 20);

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string before(reinterpret_cast<const char*>(data), size);
  if (before.size() <= library::smallest_orphan_size_exclusive) before.resize(library::smallest_orphan_size_exclusive + 1, '\0');

  fuzz::fresh_data_dir();
  const std::string id = "0f6d3b1c-2a9e-4c1b-9d7e-5a4f3e2d1c0b";
  const auto file = recordings_dir() / (id + ".wav");
  std::ofstream(file, std::ios::binary) << before;
  struct stat was {};
  ::stat(file.c_str(), &was);

  const auto orphans = library::scan_orphaned_recordings({}, std::nullopt, {});
  const bool is_ours = before.compare(0, 4, "RIFF") == 0 && before.compare(8, 8, "WAVEfmt ") == 0 &&
                       before.compare(16, 20, this_programs_format) == 0 && before.compare(36, 4, "data") == 0;
  fuzz::require(orphans.size() == (is_ours ? 1u : 0u), is_ours ? "the orphan was not listed"
                                                                : "a file of another layout was offered");
  if (is_ours) {
    fuzz::require(orphans[0].id == id, "the orphan's id is not the file's");
    fuzz::require(orphans[0].file_size_bytes == before.size(), "the orphan's size is not the file's");
    fuzz::require_strict_json(library::orphaned_recording_to_json(orphans[0]), "the orphan's JSON");
  }

  const std::string after = contents(file);
  struct stat is {};
  ::stat(file.c_str(), &is);
  fuzz::require(after.size() == before.size(), "the repair changed the file's size");
  fuzz::require(is.st_mtim.tv_sec == was.st_mtim.tv_sec && is.st_mtim.tv_nsec == was.st_mtim.tv_nsec,
                "the repair changed the file's time");

  // Whole samples; a stray byte after them stays as the pad byte.
  const uint64_t data_bytes = (before.size() - kHeader) & ~uint64_t{1};
  if (!is_ours || u32_at(before, 40) == data_bytes) {
    fuzz::require(after == before, "the repair changed a file it had no reason to touch");
    return 0;
  }
  fuzz::require(u32_at(after, 4) == before.size() - 8 && u32_at(after, 40) == data_bytes,
                "the repaired header does not match the file's size");
  std::string unchanged = after;
  std::memcpy(unchanged.data() + 4, before.data() + 4, 4);
  std::memcpy(unchanged.data() + 40, before.data() + 40, 4);
  fuzz::require(unchanged == before, "the repair changed bytes besides the header's sizes");
  return 0;
}
