// The build settings of the automation program that talks to stand-in
// services: the values this build was configured with, except the service
// addresses, which the end-to-end test gives in the environment (its
// stand-ins listen on ports of their own choosing). Linked ahead of the core
// library, whose build_settings() it replaces in that program alone.

#include <cstdlib>
#include <string>

#include "core/build_settings.h"

namespace corvamote {

// The core library's values, compiled once more under this name.
BuildSettings configured_build_settings();

BuildSettings build_settings() {
  BuildSettings settings = configured_build_settings();
  const auto take = [](const char* name, std::string& value) {
    if (const char* given = std::getenv(name)) value = given;
  };
  take("CORVAMOTE_E2E_API_BASE", settings.api_base);
  take("CORVAMOTE_E2E_COGNITO_ENDPOINT", settings.cognito_endpoint);
  return settings;
}

}  // namespace corvamote
