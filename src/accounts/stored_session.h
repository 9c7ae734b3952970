#pragma once
// The signed-in session as it is kept in memory and in session.json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvamote::accounts {

struct StoredSession {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  // When the access token expires, in milliseconds since the Unix epoch.
  int64_t expires_at_ms = 0;
  std::optional<std::string> email;
  // The Cognito app client that issued the tokens; a refresh uses it again.
  std::string client_id;

  bool operator==(const StoredSession&) const = default;
};

// Compact JSON with all six members in their fixed order, absent ones as null.
std::string stored_session_to_json(const StoredSession& session);

// Reads the file's strict JSON text (json::parse_strict): an object with the
// six members (in any order; other members are skipped, a repeated one makes
// it invalid; the optional ones may be missing) or an array of the six values
// in order. The expiry must be a plain integer within 64 bits. Anything else
// gives none.
std::optional<StoredSession> parse_stored_session(std::string_view text);

}  // namespace corvamote::accounts