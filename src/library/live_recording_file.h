#pragma once
// While a recording runs, its title and the notes typed so far are kept in a
// small file of the data folder, "live-recordings/<id>.json", so that the
// recovery of a recording that a crash cut off gets them back. The file goes
// once the recording's item is saved in the history.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "recording/live_note.h"

namespace corvamote::library {

struct LiveRecordingNotes {
  std::string title;
  std::vector<recording::LiveNoteEntry> live_notes;
};

// {"title":…,"live_notes":[…]}, the notes as a history item holds them;
// replaces the file whole, so a crash leaves the old one or the new one.
Status write_live_recording_file(const std::string& id, const LiveRecordingNotes& notes);

// None when there is no file for this id or it does not read.
std::optional<LiveRecordingNotes> read_live_recording_file(const std::string& id);

void remove_live_recording_file(const std::string& id);

// Removes the files of these ids and leaves the others.
void remove_live_recording_files(const std::vector<std::string>& ids);

}  // namespace corvamote::library