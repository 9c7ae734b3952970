/*
 * Runs the Apple sign-in in two halves joined by the one pending attempt in AuthState. The first
 * half stores a random state and nonce and puts the state and the nonce's hash into the address to
 * open. The second half reads the returned link, takes the attempt out, compares the state, and
 * trades the identity token and raw nonce for a session before fetching the account. An attempt
 * can be finished once at most.
 */
#include "accounts/apple_sign_in.h"

#include "accounts/account_snapshot.h"
#include "accounts/federated_sign_in.h"
#include "accounts/sign_in_browser.h"
#include "accounts/sign_in_tokens.h"
#include "core/text_utf8.h"
#include "core/url.h"

namespace corvamote::accounts {

Result<std::string> prepare_apple_sign_in(AuthState& auth) {
  std::string raw_nonce = random_url_token(32);
  // Apple receives only this hash; the raw value stays in memory until the second half hands it on
  // with the token. It must be computed before raw_nonce is moved below.
  const std::string nonce = sha256_hex(raw_nonce);
  const std::string oauth_state = "win_" + random_url_token(16);
  {
    std::lock_guard lock(auth.pending_apple_mutex);
    auth.pending_apple_sign_in = PendingAppleSignIn{oauth_state, std::move(raw_nonce)};
  }
  auto authorization = url::parse(auth.settings.apple_auth_endpoint);
  if (!authorization) return fail(authorization.error());
  url::append_query_pairs(*authorization, {{"client_id", auth.settings.apple_services_id},
                                           {"redirect_uri", auth.settings.web_sign_in_url},
                                           {"response_type", "id_token"},
                                           {"response_mode", "fragment"},
                                           {"nonce", nonce},
                                           {"state", oauth_state}});
  return authorization->href();
}

Status start_apple_sign_in(platform::Shell& shell, AuthState& auth) {
  auto address = prepare_apple_sign_in(auth);
  if (!address) return fail(address.error());
  return open_sign_in_page(shell, *address, "Apple");
}

Result<AccountSnapshot> finish_apple_sign_in(AuthState& auth, const std::string& link) {
  auto callback = url::parse(link);
  if (!callback) return fail("Invalid Apple callback URL");
  // The request asks for response_mode "fragment", so the answer is read from behind the '#' and
  // not from the query.
  auto params = url::last_values(url::form_urldecode(callback->fragment.value_or("")));
  // Returns before the attempt is taken, so a link that reports an error leaves it pending.
  if (auto error = params.find("error"); error != params.end()) {
    return fail("Apple sign-in cancelled or failed: " + text::excerpt_for_message(error->second));
  }

  std::optional<PendingAppleSignIn> attempt;
  {
    std::lock_guard lock(auth.pending_apple_mutex);
    // Reading and clearing under one lock lets only one of two simultaneous links get the attempt.
    // The lock is released before any request is sent.
    attempt = std::exchange(auth.pending_apple_sign_in, std::nullopt);
  }
  if (!attempt) return fail("No active Apple sign-in attempt");

  auto state = params.find("state");
  // The attempt is already used up here, so a wrong state or a missing token means starting again
  // from prepare_apple_sign_in.
  if (state == params.end() || !same_text(state->second, attempt->oauth_state)) {
    return fail("Apple sign-in state mismatch");
  }
  auto id_token = params.find("id_token");
  if (id_token == params.end() || id_token->second.empty()) return fail("Missing Apple identity token");

  auto signed_in =
      sign_in_with_identity_token(auth, "apple", id_token->second, attempt->raw_nonce, "Apple token missing subject");
  if (!signed_in) return fail(signed_in.error());
  return fetch_account_snapshot(auth);
}

}  // namespace corvamote::accounts
