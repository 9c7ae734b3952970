#pragma once
// Values fixed when the program is built (CMake cache variables CORVAMOTE_*).

#include <string>

namespace corvamote {

struct BuildSettings {
  std::string version;
  std::string update_manifest_url;
  std::string update_download_url;
  std::string update_page_url;
};

// The values this build was configured with.
BuildSettings build_settings();

}  // namespace corvamote
