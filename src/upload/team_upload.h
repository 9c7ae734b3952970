#pragma once
// The team flow of an upload: prepare, the transfer to the pre-signed
// address, publish (into the team, or one of its folders).

#include <optional>
#include <string>

#include "core/result.h"
#include "upload/upload_request.h"

namespace corvamote::upload {

// The team recording's id from the publish reply (possibly empty), or the
// message of the first step that failed; nothing is sent after it.
Result<std::string> upload_to_team(const UploadInput& input, const std::string& team_id,
                                   const std::optional<std::string>& folder_id);

// A note's offset in whole milliseconds after the recording's start, cut
// toward zero; out-of-range values stop at the ends, NaN counts as 0.
int64_t note_created_at(int64_t recorded_at_ms, double offset_seconds);

}  // namespace corvamote::upload