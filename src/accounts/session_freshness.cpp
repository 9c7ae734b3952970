/*
 * Hands out the stored access token and renews it first when it is due. ensure_fresh_session
 * answers from the stored session without the refresh lock; only a due one goes to renew, which
 * takes the lock and looks again. The session's generation guards the write at the end.
 */
#include "accounts/session_freshness.h"

#include "accounts/cognito_client.h"
#include "core/saturating.h"

namespace corvamote::accounts {

namespace {

Result<std::string> renew(AuthState& auth) {
  std::lock_guard refresh(auth.refresh_lock);
  auto [session, generation] = get_session_and_generation(auth);
  if (!session) return fail("Not signed in");
  // Another task may have renewed it (or a sign-in replaced it) meanwhile.
  if (is_fresh(*session, auth.clock.unix_millis())) return session->access_token;
  if (!session->refresh_token) return fail("Session expired. Please sign in again.");

  nlohmann::json body = {{"ClientId", session->client_id}, {"RefreshToken", *session->refresh_token}};
  auto reply = cognito_request(auth, cognito_target::get_tokens_from_refresh_token, body);
  if (!reply) return fail(reply.error());
  auto renewed = session_from_cognito_result(*reply, session->client_id, session->email, session->refresh_token,
                                             auth.clock.unix_millis());
  if (!renewed) return fail(renewed.error());

  // Copied first, because the next line moves `renewed` away.
  std::string token = renewed->access_token;
  if (replace_session_if_unchanged(auth, generation, std::move(*renewed))) return token;
  // Signed out, or signed in anew, while the renewal ran: that outcome stands.
  auto current = get_session(auth);
  if (!current) return fail("Not signed in");
  return current->access_token;
}

}  // namespace

bool is_fresh(const StoredSession& session, int64_t now_ms) {
  // With expiry at 100000, a session is fresh at 39999 and due at 40000. The saturating sum cannot
  // wrap round and make a due session look fresh.
  return saturating::add(now_ms, refresh_margin_ms) < session.expires_at_ms;
}

Result<std::string> ensure_fresh_session(AuthState& auth) {
  auto session = get_session(auth);
  if (!session) return fail("Not signed in");
  if (is_fresh(*session, auth.clock.unix_millis())) return session->access_token;
  return renew(auth);
}

}  // namespace corvamote::accounts
