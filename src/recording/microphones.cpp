/*
 * Builds the selectable list from the backend's endpoints, behind a fixed first row that needs no
 * device, and writes it as JSON.
 */
#include "recording/microphones.h"

#include "core/json_writer.h"

namespace corvamote::recording {

std::vector<MicrophoneInfo> list_microphones(platform::CaptureBackend& backend) {
  std::vector<MicrophoneInfo> list{{"default", "System Default", true}};
  auto devices = backend.capture_endpoints();
  if (!devices.endpoints) return list;

  size_t position = 0;
  for (const auto& endpoint : *devices.endpoints) {
    ++position;  // counts the skipped ones too, so the fallback names stay put
    if (!endpoint.fetched || endpoint.id.empty()) continue;
    // An unnamed device in second place becomes "Microphone 2" even if the first was skipped. The
    // system's default device is flagged here as well, so two rows can carry is_default.
    list.push_back(MicrophoneInfo{
        .id = endpoint.id,
        .name = endpoint.friendly_name.value_or("Microphone " + std::to_string(position)),
        .is_default = devices.default_id && endpoint.id == *devices.default_id,
    });
  }
  return list;
}

std::string microphone_info_to_json(const MicrophoneInfo& info) {
  return json::ObjectWriter().text("id", info.id).text("name", info.name).boolean("is_default", info.is_default).finish();
}

std::string microphones_to_json(const std::vector<MicrophoneInfo>& list) {
  return json::array_of(list, microphone_info_to_json);
}

}  // namespace corvamote::recording
