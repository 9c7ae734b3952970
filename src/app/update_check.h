#pragma once
// Asks the maker's website whether a newer version of the application exists.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "core/result.h"

namespace corvamote::app {

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  std::string download_url;
  std::string page_url;
  std::string notes;
};

std::string update_check_result_to_json(const UpdateCheckResult& result);

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "v3.1.2", " 3.1 ", "3.1.2-beta": leading v's then V's dropped, parts after
// the third ignored, a missing part 0. Never fails.
Version parse_version(std::string_view text);

// The leading decimal digits; 0 when there are none or they overflow 64 bits.
uint64_t parse_version_part(std::string_view part);

// Fetches the manifest named by the settings and compares the version of the
// entry the settings name (this platform's) with the running version; a
// manifest without that entry offers no update. Fails with the update-check
// texts when the manifest cannot be fetched or read.
Result<UpdateCheckResult> check_for_updates(const BuildSettings& settings);

}  // namespace corvamote::app