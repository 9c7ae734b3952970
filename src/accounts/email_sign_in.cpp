/*
 * Signs in with a typed address and password. The address is normalised first, because the pool's
 * user name is a hash of it and a single differing byte would name another account. The reply then
 * becomes a session, which is stored before the account is fetched with it.
 */
#include "accounts/email_sign_in.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "accounts/cognito_client.h"
#include "accounts/sign_in_tokens.h"

namespace corvamote::accounts {

namespace {

std::string_view trim_white_space(std::string_view text) {
  auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(text.data(), next, length, c);
    // ICU gives a negative value for malformed UTF-8, which ends the trimming and keeps those
    // bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string to_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can make a text at most three times longer.
  std::string out(text.size() * 3 + 4, '\0');
  int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  if (U_FAILURE(status)) return std::string(text);
  // ICU returns the length written, which cuts off the unused zeros: 5 bytes of input get a buffer
  // of 19.
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

std::string normalize_email(std::string_view email) { return to_lower(trim_white_space(email)); }

std::string cognito_user_name(std::string_view normalized_email) {
  return "e_" + sha256_hex(normalized_email).substr(0, 40);
}

Result<AccountSnapshot> sign_in_email(AuthState& auth, std::string_view email, std::string_view password) {
  const std::string normalized = normalize_email(email);
  // The password is tested but not trimmed; spaces in it are sent as typed.
  if (normalized.empty() || password.empty()) return fail("Please enter your email and password.");

  const auto& client_id = auth.settings.email_client_id;
  nlohmann::json body = {
      {"AuthFlow", "USER_AUTH"},
      {"AuthParameters",
       {{"PASSWORD", std::string(password)},
        {"PREFERRED_CHALLENGE", "PASSWORD"},
        {"USERNAME", cognito_user_name(normalized)}}},
      {"ClientId", client_id},
      {"ClientMetadata", {{"locale", "en-US"}}},
  };
  auto reply = cognito_request(auth, cognito_target::initiate_auth, body);
  if (!reply) return fail(reply.error());
  // No previous refresh token is passed, so a new sign-in cannot inherit that of an earlier
  // session.
  auto session = session_from_cognito_result(*reply, client_id, normalized, std::nullopt, auth.clock.unix_millis());
  if (!session) return fail(session.error());
  // Must precede the snapshot, which gets its token from the stored session.
  set_session(auth, std::move(*session));
  return fetch_account_snapshot(auth);
}

}  // namespace corvamote::accounts
