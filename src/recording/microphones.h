#pragma once
// The microphone list of the page's select: a row for the system's default
// microphone, then every capture device.

#include <string>
#include <vector>

#include "platform/capture_backend.h"

namespace corvamote::recording {

struct MicrophoneInfo {
  std::string id;
  std::string name;
  bool is_default = false;
};

// Never fails: devices that cannot be listed leave only the first row.
std::vector<MicrophoneInfo> list_microphones(platform::CaptureBackend& backend);

std::string microphone_info_to_json(const MicrophoneInfo& info);
std::string microphones_to_json(const std::vector<MicrophoneInfo>& list);

}  // namespace corvamote::recording