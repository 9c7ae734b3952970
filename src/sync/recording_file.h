#pragma once
// Whether a stored recording's file may still be uploaded: a regular file
// that lies directly in the Recordings folder once links are resolved, so a
// hand-edited history cannot send another file of the user's.

#include <cstdint>
#include <optional>
#include <string>

namespace corvamote::sync {

// The file's present size, or none when it is missing or not acceptable.
std::optional<uint64_t> recording_file_size(const std::string& file_path);

}  // namespace corvamote::sync
