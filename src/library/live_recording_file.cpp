/*
 * Keeps one small JSON file per recording id, written whole and read back strictly. Each call
 * works out the folder afresh from the data folder, and nothing is held between calls. Removal
 * reports no failure, so removing an id that has no file is harmless.
 */
#include "library/live_recording_file.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "core/atomic_file.h"
#include "core/data_dir.h"
#include "core/file_read.h"
#include "core/json_writer.h"
#include "core/strict_json.h"

namespace corvamote::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view suffix = ".json";

// The order matters: read_live_recording_file tells the fields apart by index, 0 for the title and
// anything else for the notes.
constexpr json::RecordField fields[] = {{"title"}, {"live_notes"}};

// The id stays inside the folder whatever it holds: it has no '/' (it names a
// file of the Recordings folder), and the suffix keeps "." and ".." out.
fs::path file_of(const fs::path& folder, const std::string& id) { return folder / (id + std::string(suffix)); }

fs::path live_recordings_dir() { return data_dir() / "live-recordings"; }

void remove_file_and_leftover(const fs::path& file) {
  ::unlink(file.c_str());
  ::unlink((file.string() + ".tmp").c_str());
}

}  // namespace

Status write_live_recording_file(const std::string& id, const LiveRecordingNotes& notes) {
  const std::string text = json::ObjectWriter()
                               .text("title", notes.title)
                               .raw("live_notes", json::array_of(notes.live_notes, recording::live_note_to_json))
                               .finish();
  const fs::path folder = live_recordings_dir();
  std::error_code ignored;  // the write that follows reports a folder that is not there
  // Makes the last level only, so the data folder itself has to exist by now.
  fs::create_directory(folder, ignored);
  return replace_file_contents(file_of(folder, id), text);
}

std::optional<LiveRecordingNotes> read_live_recording_file(const std::string& id) {
  auto file = read_whole_file(file_of(live_recordings_dir(), id));
  // Two layers: the outer one is empty when the read failed, the inner one when there is no file.
  if (!file || !*file) return std::nullopt;
  auto document = json::parse_strict(**file);
  if (!document) return std::nullopt;
  LiveRecordingNotes notes;
  auto read = [&](size_t field, const json::Value& value) {
    if (field == 0) return json::read_text(value, notes.title);
    return recording::read_live_notes(value, notes.live_notes);
  };
  if (!json::read_record(*document, fields, read)) return std::nullopt;
  return notes;
}

void remove_live_recording_file(const std::string& id) { remove_file_and_leftover(file_of(live_recordings_dir(), id)); }

void remove_live_recording_files(const std::vector<std::string>& ids) {
  // Starts from the files present, so ids without a file cost no unlink calls. Names are gathered
  // before anything is removed, because readdir need not be consistent while its folder changes.
  const fs::path folder = live_recordings_dir();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> present;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // "a.json" gives the id "a"; a bare ".json" has no id and is skipped, as is "a.json.tmp".
    if (name.size() > suffix.size() && name.ends_with(suffix))
      present.emplace_back(name.substr(0, name.size() - suffix.size()));
  }
  ::closedir(dir);
  for (const auto& id : present)
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) remove_file_and_leftover(file_of(folder, id));
}

}  // namespace corvamote::library
