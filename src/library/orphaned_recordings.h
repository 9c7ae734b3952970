#pragma once
// WAV files of the Recordings folder that no history item refers to: what an
// interrupted recording left behind. Listing them also repairs the size
// fields of a header that an interrupted recording left out of date.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvamote::library {

struct OrphanedRecording {
  std::string id;
  std::string file_path;
  int64_t recorded_at_ms = 0;
  double duration_seconds = 0;
  uint64_t file_size_bytes = 0;
};

std::string orphaned_recording_to_json(const OrphanedRecording& orphan);

// Files of at most this size hold no audio worth recovering.
inline constexpr uint64_t smallest_orphan_size_exclusive = 1600;

// The regular files "<id>.wav" of the Recordings folder (no links, no
// folders) larger than 1600 bytes whose id is none of `history_ids` (the
// history's items and the recordings pushed out of it), not the active
// recording's and not busy, and whose header has this program's
// layout (PCM, one channel, 16 kHz, 16 bits, the data chunk at byte 36);
// newest first (by modification time, ties in the folder's own order).
// Headers with out-of-date sizes are repaired on the way, to a data size of
// whole samples, keeping the file's modification time. Never fails: a folder
// that cannot be listed gives an empty list.
std::vector<OrphanedRecording> scan_orphaned_recordings(const std::vector<std::string>& history_ids,
                                                        const std::optional<std::string>& active_id,
                                                        const std::set<std::string>& busy_ids);

}  // namespace corvamote::library