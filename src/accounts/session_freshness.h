#pragma once
// The access token for a call to the maker's API, renewed first when the
// session expires within the next minute. One renewal runs at a time.

#include <string>

#include "accounts/auth_state.h"
#include "core/result.h"

namespace corvamote::accounts {

// A session is fresh while now + 60 s is before its expiry.
inline constexpr int64_t refresh_margin_ms = 60'000;
bool is_fresh(const StoredSession& session, int64_t now_ms);

// The access token to use. Fails with "Not signed in", "Session expired.
// Please sign in again." (due and without a refresh token) or the renewal's
// own text; a failure never changes the stored session. A renewal that ends
// after a sign-out (or after a new sign-in replaced the session) is dropped.
Result<std::string> ensure_fresh_session(AuthState& auth);

}  // namespace corvamote::accounts