/*
 * Signs a Google or Apple identity into the user pool. sign_in_with_identity_token reads the
 * claims, federated_cognito_sign_in carries the requests to the pool, and the session it returns
 * is put into the shared AuthState at the very end. The requests depend on each other: the answer
 * to the challenge must carry the Session text that the start returned. Each failing step returns
 * its own text at once, except the first start and the sign-up, whose failures only lead to the
 * second start.
 */
#include "accounts/federated_sign_in.h"

#include <nlohmann/json.hpp>

#include "accounts/cognito_client.h"
#include "accounts/json_members.h"
#include "accounts/sign_in_tokens.h"

namespace corvamote::accounts {

Result<StoredSession> federated_cognito_sign_in(AuthState& auth, const std::string& provider,
                                                const std::string& subject, std::optional<std::string> email,
                                                const std::string& identity_token, const std::string& raw_nonce) {
  const auto& client_id = auth.settings.federated_client_id;
  const std::string user_name = provider + "." + subject;
  const nlohmann::json metadata = {{"locale", "en-US"}};
  const nlohmann::json start = {
      {"AuthFlow", "CUSTOM_AUTH"},
      {"AuthParameters", {{"USERNAME", user_name}}},
      {"ClientId", client_id},
      {"ClientMetadata", metadata},
  };

  // The same `start` body serves both tries, so the second differs only in what the pool knows by
  // then.
  auto started = cognito_request(auth, cognito_target::initiate_auth, start);
  if (!started) {
    // Most likely a user the pool does not know yet: create it, then start
    // again; the second start decides.
    const nlohmann::json sign_up = {
        {"ClientId", client_id},
        {"ClientMetadata", metadata},
        {"Password", auth.settings.federated_password_prefix + random_url_token(24)},
        {"UserAttributes", nlohmann::json::array({{{"Name", "locale"}, {"Value", "en-US"}}})},
        {"Username", user_name},
        {"ValidationData", nlohmann::json::array({{{"Name", "identityToken"}, {"Value", identity_token}},
                                                  {{"Name", "rawNonce"}, {"Value", raw_nonce}}})},
    };
    (void)cognito_request(auth, cognito_target::sign_up, sign_up);
    // A sign-up that failed because the user exists does no harm here: this start then shows the
    // real trouble, and its error is the one reported.
    started = cognito_request(auth, cognito_target::initiate_auth, start);
    if (!started) return fail(started.error());
  }

  const auto& reply = *started;
  auto challenge_session = string_member(reply, "Session");
  if (!challenge_session) return fail("Missing Cognito challenge session");
  // The pool may name the user differently in its challenge, and the answer has to use that name.
  // Without a USERNAME text in the parameters, the name sent at the start is used.
  std::string challenge_user = user_name;
  if (auto params = reply.find("ChallengeParameters"); params != reply.end()) {
    challenge_user = string_member(*params, "USERNAME").value_or(user_name);
  }

  const nlohmann::json answer = {{"identityToken", identity_token}, {"provider", provider}, {"rawNonce", raw_nonce}};
  const nlohmann::json respond = {
      {"ChallengeName", "CUSTOM_CHALLENGE"},
      {"ChallengeResponses", {{"ANSWER", service_json(answer)}, {"USERNAME", challenge_user}}},
      {"ClientId", client_id},
      {"ClientMetadata", metadata},
      {"Session", *challenge_session},
  };
  auto tokens = cognito_request(auth, cognito_target::respond_to_auth_challenge, respond);
  if (!tokens) return fail(tokens.error());
  // A new sign-in has no earlier refresh token to hand on, hence nullopt; the renewal of a session
  // passes its own there.
  return session_from_cognito_result(*tokens, client_id, std::move(email), std::nullopt, auth.clock.unix_millis());
}

Status sign_in_with_identity_token(AuthState& auth, const std::string& provider, const std::string& identity_token,
                                   const std::string& raw_nonce, std::string_view missing_subject) {
  auto claims = decode_jwt_payload(identity_token);
  if (!claims) return fail(claims.error());
  auto subject = string_member(*claims, "sub");
  if (!subject) return fail(std::string(missing_subject));
  auto session =
      federated_cognito_sign_in(auth, provider, *subject, string_member(*claims, "email"), identity_token, raw_nonce);
  if (!session) return fail(session.error());
  // Reached only with a complete session, so a failed sign-in returns before this replaces the
  // stored one.
  set_session(auth, std::move(*session));
  return Status::success();
}

}  // namespace corvamote::accounts
