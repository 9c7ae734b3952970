#pragma once
// Sign in with Apple: the start opens Apple's page in the browser and keeps
// the attempt; Apple answers the maker's web sign-in page, which opens a
// deep link "varidavezove://apple-callback#…" back into the application,
// whose completion signs in.

#include <string>
#include <string_view>

#include "accounts/account_snapshot.h"
#include "accounts/auth_state.h"
#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::accounts {

inline constexpr std::string_view apple_callback_prefix = "varidavezove://apple-callback";

// Stores a new attempt (replacing any earlier one) and gives Apple's
// authorization address, or the URL parser's message.
Result<std::string> prepare_apple_sign_in(AuthState& auth);

// prepare_apple_sign_in, then opens the address in the default browser.
Status start_apple_sign_in(platform::Shell& shell, AuthState& auth);

// Completes the pending attempt with the callback link: the signed-in
// account, or the message of the first step that failed.
Result<AccountSnapshot> finish_apple_sign_in(AuthState& auth, const std::string& link);

}  // namespace corvamote::accounts