#pragma once
// Turns a Google or Apple identity into a session of the user pool through
// its custom-challenge flow with the federated app client, creating the pool
// user first when the pool does not know it.

#include <optional>
#include <string>
#include <string_view>

#include "accounts/auth_state.h"
#include "accounts/stored_session.h"
#include "core/result.h"

namespace corvamote::accounts {

// Starts the challenge for "<provider>.<subject>"; when that fails, signs up
// (its outcome ignored) and starts again; then answers the challenge with the
// identity token and the raw nonce. Gives the new session (not stored) or
// the failing step's text. The e-mail goes only into the session.
Result<StoredSession> federated_cognito_sign_in(AuthState& auth, const std::string& provider,
                                                const std::string& subject, std::optional<std::string> email,
                                                const std::string& identity_token, const std::string& raw_nonce);

// The whole federated step of a sign-in: takes the subject and the optional
// e-mail from the identity token's claims (unverified; the pool checks the
// token), signs in with federated_cognito_sign_in and stores the session.
// Fails with the claims' decoding text, `missing_subject` when the claims name
// no subject, or the pool's text.
Status sign_in_with_identity_token(AuthState& auth, const std::string& provider, const std::string& identity_token,
                                   const std::string& raw_nonce, std::string_view missing_subject);

}  // namespace corvamote::accounts