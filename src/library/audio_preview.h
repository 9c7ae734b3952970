#pragma once
// The audio preview of a recording for the history page: the whole WAV file
// as a data URL.

#include <cstdint>
#include <string>

#include "core/result.h"

namespace corvamote::library {

// 25 MiB: about 13 minutes 39 seconds of 16 kHz mono 16-bit audio.
inline constexpr uint64_t audio_preview_limit_bytes = 25 * 1024 * 1024;

// "data:audio/wav;base64,…" of a regular file that lies directly in the
// Recordings folder once links are resolved; anything else is "not found".
Result<std::string> read_audio_preview_data_url(const std::string& file_path);

}  // namespace corvamote::library