#pragma once
// The JSON forms of the recorder's records: compact, members in declaration
// order, levels as the shortest 32-bit float text.

#include <string>

#include "recording/recorder_state.h"

namespace corvamote::recording {

std::string recorder_status_to_json(const RecorderStatus& status);
std::string finished_recording_to_json(const FinishedRecording& recording);

}  // namespace corvamote::recording