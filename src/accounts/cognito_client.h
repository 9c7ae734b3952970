#pragma once
// Calls to the Cognito identity provider (its JSON 1.1 protocol) and the
// session made from an authentication reply.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/auth_state.h"
#include "accounts/stored_session.h"
#include "core/result.h"

namespace corvamote::accounts {

namespace cognito_target {
inline constexpr std::string_view initiate_auth = "AWSCognitoIdentityProviderService.InitiateAuth";
inline constexpr std::string_view sign_up = "AWSCognitoIdentityProviderService.SignUp";
inline constexpr std::string_view respond_to_auth_challenge =
    "AWSCognitoIdentityProviderService.RespondToAuthChallenge";
inline constexpr std::string_view get_tokens_from_refresh_token =
    "AWSCognitoIdentityProviderService.GetTokensFromRefreshToken";
}  // namespace cognito_target

// POSTs the body (compact, members sorted by key at every level) to the
// endpoint's "/" with the operation as X-Amz-Target. A 2xx reply gives its
// body as JSON (an empty object when it is not JSON); any other status gives
// "Incorrect email or password." for the pool's not-authorized and
// user-not-found errors, else the body's "message" (or "Message"), else
// "Sign-in failed ({status})". No reply gives "Auth network error: {e}".
Result<nlohmann::json> cognito_request(AuthState& auth, std::string_view target, const nlohmann::json& body);

// The session of an authentication reply: tokens from "AuthenticationResult",
// expiry now + "ExpiresIn" seconds (900 when it is not a 64-bit integer).
// Fails with "Authentication did not return tokens" or "Missing access token".
Result<StoredSession> session_from_cognito_result(const nlohmann::json& reply, const std::string& client_id,
                                                  std::optional<std::string> email,
                                                  std::optional<std::string> previous_refresh_token,
                                                  int64_t now_ms);

// JSON text as the services receive it: compact, members in ascending byte
// order of their keys.
std::string service_json(const nlohmann::json& value);

}  // namespace corvamote::accounts