#pragma once
// The bodies of the five account commands, answering with JSON text or an
// error text.

#include <string>

#include "accounts/auth_state.h"
#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::app {

Result<std::string> sign_out_command(accounts::AuthState& auth);
Result<std::string> sign_in_email_command(accounts::AuthState& auth, const std::string& email, const std::string& password);
Result<std::string> sign_in_google_command(platform::Shell& shell, accounts::AuthState& auth);
Result<std::string> start_apple_sign_in_command(platform::Shell& shell, accounts::AuthState& auth);
Result<std::string> get_account_snapshot_command(accounts::AuthState& auth);

}  // namespace corvamote::app