#pragma once
// Start-up: builds the application state, configures the shell and runs it
// until the user quits.

#include <functional>

#include "app/app_shell_config.h"
#include "app/app_state.h"
#include "app/services.h"
#include "core/result.h"
#include "platform/secret_keyring.h"
#include "platform/shell_host.h"

namespace corvamote::app {

struct Platform {
  platform::ShellHost& shell_host;
  Services& services;
  // Builds the application context (on the 8 MiB context thread).
  std::function<platform::ShellConfig()> make_context = [] { return build_shell_config(embedded_page_files()); };
  // Keeps the key of session.json; none leaves the file unencrypted (mode 0600).
  std::shared_ptr<platform::SecretKeyring> keyring = nullptr;
};

// Runs the application; gives the process's exit status (101 on a fatal
// start-up failure, with its message on standard error).
int run(Platform& platform);

// The setup step, called by the shell once its windows exist.
Status setup_app(platform::Shell& shell, const platform::ShellConfig& context, const AppState& state, Services& services);

}  // namespace corvamote::app