// Identity tokens as Google or Apple hand them over, then the sign-in
// service's replies to the federated sign-in they start: the message of a
// failure can be shown, and the stored session file holds what memory holds.
//
// Own text: the token's claims (JSON), made into a token here, or a whole
// token when it holds a dot.

#include "accounts/auth_state.h"
#include "accounts/federated_sign_in.h"
#include "accounts/json_members.h"
#include "accounts/sign_in_tokens.h"
#include "support/checks.h"
#include "support/scripted_services.h"

using namespace corvamote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = fuzz::read_script(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string token = script.own.find('.') != std::string::npos
                                ? script.own
                                : "eyJhbGciOiJub25lIn0." + accounts::base64url_encode(script.own) + ".c2ln";

  if (auto claims = accounts::decode_jwt_payload(token)) {
    for (const char* name : {"sub", "email"}) {
      if (auto text = accounts::string_member(*claims, name)) fuzz::require_utf8(*text, "a claim is not UTF-8");
    }
  }

  fuzz::ScriptedServices services(std::move(script.replies));
  const auto dir = fuzz::fresh_data_dir();
  const accounts::AuthOptions options{.settings = services.settings(), .data_dir = [dir] { return dir; }};
  auto auth = accounts::load_auth_state(options).value();
  auto signed_in = accounts::sign_in_with_identity_token(*auth, "google", token, "raw-nonce", "Google token missing subject");
  if (!signed_in) fuzz::require_strict_json(json::quote(signed_in.error()), "the federated sign-in's message");

  auto reread = accounts::load_auth_state(options).value();
  fuzz::require(accounts::get_session(*reread) == accounts::get_session(*auth), "session.json differs from the session in memory");
  return 0;
}
