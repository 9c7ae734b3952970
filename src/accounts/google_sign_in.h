#pragma once
// Google sign-in in the default browser: authorization code with PKCE,
// received on a loopback listener, exchanged for Google's identity token by
// the maker's API, then turned into a pool session.

#include <chrono>
#include <string>

#include "accounts/account_snapshot.h"
#include "accounts/auth_state.h"
#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::accounts {

inline constexpr std::string_view google_redirect_path = "/oauth2redirect";

// The page the browser shows once it has handed over the code.
extern const std::string_view google_loopback_reply;

struct GoogleSignInOptions {
  // How long the browser has to come back, counted from opening it.
  std::chrono::milliseconds wait_for_browser = std::chrono::seconds(180);
};

// The whole sign-in: gives the account snapshot, or the failing step's text.
// The session stays stored once the pool has issued it, even when the
// snapshot then fails.
Result<AccountSnapshot> google_sign_in(platform::Shell& shell, AuthState& auth, GoogleSignInOptions options = {});

}  // namespace corvamote::accounts