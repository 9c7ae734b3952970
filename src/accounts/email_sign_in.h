#pragma once
// Sign-in with e-mail address and password (Cognito USER_AUTH). The pool
// knows the account by a name derived from the address, never the address.

#include <string>
#include <string_view>

#include "accounts/account_snapshot.h"
#include "accounts/auth_state.h"
#include "core/result.h"

namespace corvamote::accounts {

// White space (Unicode White_Space) removed at both ends, then the Unicode
// default lower-case mapping (full, with the final sigma rule).
std::string normalize_email(std::string_view email);

// "e_" and the first 40 hexadecimal digits of the SHA-256 of the normalised
// address.
std::string cognito_user_name(std::string_view normalized_email);

// Signs in, stores the session, and gives the account snapshot. Fails with
// "Please enter your email and password." (nothing sent), the Cognito texts,
// the token texts or the snapshot's texts (the session then stays stored).
Result<AccountSnapshot> sign_in_email(AuthState& auth, std::string_view email, std::string_view password);

}  // namespace corvamote::accounts