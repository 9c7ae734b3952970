#pragma once
// Values fixed when the program is built (CMake cache variables CORVAMOTE_*).

#include <string>

namespace corvamote {

struct BuildSettings {
  std::string version;
  std::string update_manifest_url;
  // The manifest's member for this platform ("linux").
  std::string update_manifest_entry;
  std::string update_download_url;
  std::string update_page_url;

  // Accounts and sign-in.
  std::string api_base{};
  std::string cognito_endpoint{};
  std::string email_client_id{};
  std::string federated_client_id{};
  std::string federated_password_prefix{};
  std::string google_auth_endpoint{};
  std::string google_client_id{};
  std::string apple_auth_endpoint{};
  std::string apple_services_id{};
  std::string web_sign_in_url{};
};

// The values this build was configured with.
BuildSettings build_settings();

}  // namespace corvamote
