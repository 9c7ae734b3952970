#pragma once
// The account state: the signed-in session and what sign-in keeps while it
// waits for the browser.

#include <memory>

namespace corvamote::auth {

struct AuthState {};

// Reads the stored session; never fails (a missing or unreadable file means
// signed out).
std::shared_ptr<AuthState> load_auth_state();

}  // namespace corvamote::auth
