/*
 * Runs the Google sign-in from opening the browser to the account snapshot. google_sign_in binds
 * the listener, sends the browser to Google with that listener's address, waits for the redirect,
 * and passes its code through code_from_redirect and exchange_code to the federated step. The
 * state, the verifier and the raw nonce are made anew for each call and live only in its locals,
 * tying together the redirect, the code exchange and the identity token. The listener is a local
 * too, so its sockets stay open until the function returns.
 */
#include "accounts/google_sign_in.h"

#include <nlohmann/json.hpp>

#include "accounts/cognito_client.h"
#include "accounts/federated_sign_in.h"
#include "accounts/json_members.h"
#include "accounts/loopback_listener.h"
#include "accounts/maker_api.h"
#include "accounts/sign_in_browser.h"
#include "accounts/sign_in_tokens.h"
#include "core/text_utf8.h"
#include "core/url.h"

namespace corvamote::accounts {

// No Content-Length is given, so the browser takes the end of the stream as the end of the page.
// Whoever sends this must therefore shut down the sending side afterwards, as the listener does.
const std::string_view google_loopback_reply =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html><body style='font-family:system-ui;text-align:center;padding:64px'>"
    "<h2>Signed in to Corvamote</h2><p>You can close this tab and return to Corvamote.</p></body></html>";

namespace {

// The code from the redirect's query; the listener has checked its state.
// An error there is the user's or Google's end of this sign-in.
Result<std::string> code_from_redirect(const std::string& target) {
  // The target holds only path and query, such as "/oauth2redirect?state=s&code=c"; the prefix
  // makes it a whole address that can be parsed.
  auto callback = url::parse("http://127.0.0.1" + target);
  if (!callback) return fail("Invalid Google callback");
  // Of a repeated name the last value counts, the same reading by which the listener checked the
  // state.
  auto params = url::last_values(url::form_urldecode(callback->query.value_or("")));
  // Looked for before the code, so a refusal is reported as such and not as a missing code.
  if (auto error = params.find("error"); error != params.end()) {
    return fail("Google sign-in failed: " + text::excerpt_for_message(error->second));
  }
  auto code = params.find("code");
  if (code == params.end()) return fail("Missing Google auth code");
  return code->second;
}

// The maker's API trades the code for Google's identity token.
Result<std::string> exchange_code(AuthState& auth, const std::string& code, const std::string& verifier,
                                  const std::string& redirect_uri) {
  // The redirect address must be the very one sent in the authorization request, port included,
  // and the verifier the one whose challenge went there; otherwise the code is not accepted.
  const nlohmann::json body = {{"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirect_uri}};
  auto response =
      auth.http_client.send({"POST",
                             maker_api::url(auth.settings.api_base, "/account/oauth/google/desktop-exchange"),
                             {maker_api::client_header(), maker_api::json_content_type()},
                             service_json(body)});
  if (!response) return fail("Google token exchange failed: " + response.error());
  auto reply = http::decode_json(*response);
  // The body is decoded before the status is looked at, so an error reply that is not JSON ends
  // here too.
  if (!reply) return fail("Invalid Google token response");

  if (maker_api::is_success(*response)) {
    auto id_token = string_member(*reply, "id_token");
    if (!id_token) return fail("Google response missing id_token");
    return std::move(*id_token);
  }
  // "message" is preferred and "error" is tried only when "message" is missing:
  // {"error":"expired"} gives "expired", while {"message":5,"error":"expired"} gives the general
  // text below.
  if (reply->is_object()) {
    auto it = reply->find("message");
    if (it == reply->end()) it = reply->find("error");
    if (it != reply->end() && it->is_string()) {
      return fail(text::excerpt_for_message(it->get_ref<const std::string&>()));
    }
  }
  return fail("Google token exchange failed");
}

}  // namespace

Result<AccountSnapshot> google_sign_in(platform::Shell& shell, AuthState& auth, GoogleSignInOptions options) {
  // Binding comes first because the port the system picks is part of the redirect address, and the
  // socket must be listening before the browser can come back.
  auto listener = LoopbackListener::bind();
  if (!listener) return fail(listener.error());
  auto port = listener->port();
  if (!port) return fail(port.error());
  const std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(*port) + std::string(google_redirect_path);

  // Google gets only the hash of the nonce and puts it into the identity token; the pool later
  // gets the raw value and can compare the two. The verifier works alike: its challenge goes out
  // now, the verifier itself only with the code.
  const std::string raw_nonce = random_url_token(32);
  const std::string nonce = sha256_hex(raw_nonce);
  const std::string verifier = random_url_token(32);
  const std::string challenge = pkce_challenge(verifier);
  const std::string state = random_url_token(16);

  auto authorization = url::parse(auth.settings.google_auth_endpoint);
  if (!authorization) return fail(authorization.error());
  url::append_query_pairs(*authorization, {{"client_id", auth.settings.google_client_id},
                                           {"redirect_uri", redirect_uri},
                                           {"response_type", "code"},
                                           {"scope", "openid email profile"},
                                           {"nonce", nonce},
                                           {"state", state},
                                           {"code_challenge", challenge},
                                           {"code_challenge_method", "S256"},
                                           {"prompt", "select_account"}});
  if (auto opened = open_sign_in_page(shell, authorization->href(), "Google"); !opened) return fail(opened.error());

  // Taken after the page was opened, so the time spent on opening it does not shorten the wait.
  const auto deadline = std::chrono::steady_clock::now() + options.wait_for_browser;
  auto target = listener->wait_for_redirect(google_redirect_path, state, google_loopback_reply, deadline);
  if (!target) return fail(target.error());
  auto code = code_from_redirect(*target);
  if (!code) return fail(code.error());

  auto identity_token = exchange_code(auth, *code, verifier, redirect_uri);
  if (!identity_token) return fail(identity_token.error());
  auto signed_in =
      sign_in_with_identity_token(auth, "google", *identity_token, raw_nonce, "Google token missing subject");
  if (!signed_in) return fail(signed_in.error());
  return fetch_account_snapshot(auth);
}

}  // namespace corvamote::accounts
