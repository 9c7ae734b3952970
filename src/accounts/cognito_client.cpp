/*
 * Sends single operations to Cognito and turns the replies into JSON or into a message for the
 * user. A caller passes the reply of cognito_request to session_from_cognito_result, which does no
 * I/O and stores nothing; keeping the session is left to the caller.
 */
#include "accounts/cognito_client.h"

#include "accounts/json_members.h"
#include "accounts/maker_api.h"
#include "core/http_status.h"
#include "core/saturating.h"
#include "core/text_utf8.h"

namespace corvamote::accounts {

namespace {

constexpr int64_t kDefaultTokenLifeSeconds = 900;

// The error type header counts only when it is printable ASCII (or tab).
std::string error_type_of(const http::Response& response) {
  auto value = response.header("x-amzn-errortype");
  if (!value) return {};
  // The unsigned type matters: a byte such as 0xE9 compares as 233 and is rejected, whatever the
  // sign of plain char.
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  return std::string(*value);
}

std::optional<int64_t> int64_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Asked first because is_number_integer is also true for unsigned values. 9223372036854775808
  // thus gives none instead of wrapping to a negative number, and 3600.0 gives none because it is
  // a floating-point value.
  if (it->is_number_unsigned()) {
    auto value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::string service_json(const nlohmann::json& value) {
  // By default dump throws on invalid UTF-8, which a typed password could contain; this handler
  // writes U+FFFD in its place.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> cognito_request(AuthState& auth, std::string_view target, const nlohmann::json& body) {
  http::Request request("POST", auth.settings.cognito_endpoint + "/",
                        {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", std::string(target)}},
                        service_json(body));
  auto response = auth.http_client.send(request);
  if (!response) return fail("Auth network error: " + response.error());

  const std::string error_type = error_type_of(*response);
  // Decoded before the status is tested, because error replies carry their message in the body
  // too.
  auto decoded = http::decode_json(*response);
  nlohmann::json reply = decoded ? std::move(*decoded) : nlohmann::json::object();
  if (maker_api::is_success(*response)) return reply;

  // A substring is enough, so text around the type name does no harm. An unknown user and a wrong
  // password give the same message.
  if (error_type.find("NotAuthorizedException") != std::string::npos ||
      error_type.find("UserNotFoundException") != std::string::npos) {
    return fail("Incorrect email or password.");
  }
  if (reply.is_object()) {
    auto it = reply.find("message");
    // "Message" is tried only when "message" is absent; a "message" that is no string leads to the
    // status text below.
    if (it == reply.end()) it = reply.find("Message");
    if (it != reply.end() && it->is_string()) {
      return fail(text::excerpt_for_message(it->get_ref<const std::string&>()));
    }
  }
  return fail("Sign-in failed (" + http::status_text(response->status) + ")");
}

Result<StoredSession> session_from_cognito_result(const nlohmann::json& reply, const std::string& client_id,
                                                  std::optional<std::string> email,
                                                  std::optional<std::string> previous_refresh_token,
                                                  int64_t now_ms) {
  // A reply that asks for a further challenge carries no tokens and ends here.
  if (!reply.is_object() || !reply.contains("AuthenticationResult")) {
    return fail("Authentication did not return tokens");
  }
  const auto& result = reply.at("AuthenticationResult");
  auto access_token = string_member(result, "AccessToken");
  if (!access_token) return fail("Missing access token");

  const int64_t life = int64_member(result, "ExpiresIn").value_or(kDefaultTokenLifeSeconds);
  // When the reply brings no refresh token, the previous one is kept, so the session can still be
  // renewed.
  auto refresh_token = string_member(result, "RefreshToken");
  // With now at 1,000,000 ms, an ExpiresIn of 3600 gives 4,600,000 and a missing one gives
  // 1,900,000. The saturating arithmetic keeps a huge life from overflowing.
  return StoredSession{
      .access_token = std::move(*access_token),
      .refresh_token = refresh_token ? std::move(refresh_token) : std::move(previous_refresh_token),
      .id_token = string_member(result, "IdToken"),
      .expires_at_ms = saturating::add(now_ms, saturating::multiply(life, 1000)),
      .email = std::move(email),
      .client_id = client_id,
  };
}

}  // namespace corvamote::accounts
