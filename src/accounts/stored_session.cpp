/*
 * Converts a StoredSession to JSON text and back. Writing goes through ObjectWriter in a fixed
 * order; reading parses strictly, then json::read_record calls back with a field index and a
 * value, which read_field stores in the matching member. The enum and the table of names tie that
 * index to a member.
 */
#include "accounts/stored_session.h"

#include "core/json_writer.h"
#include "core/strict_json.h"

namespace corvamote::accounts {

namespace {

using json::Value;
using Kind = json::Value::Kind;

// The six members in the order of the written object and of the array form.
enum Field { access_token, refresh_token, id_token, expires_at_ms, email, client_id };

// The position in this table is cast to Field, so both lists must keep the same order. The flag
// marks the members that StoredSession holds as std::optional.
constexpr json::RecordField kFields[] = {{"access_token"},  {"refresh_token", true}, {"id_token", true},
                                         {"expires_at_ms"}, {"email", true},         {"client_id"}};

bool read_field(StoredSession& session, size_t field, const Value& v) {
  switch (static_cast<Field>(field)) {
    case access_token: return json::read_text(v, session.access_token);
    case refresh_token: return json::read_optional_text(v, session.refresh_token);
    case id_token: return json::read_optional_text(v, session.id_token);
    case expires_at_ms: {
      auto ms = json::integer_of(v);
      if (ms) session.expires_at_ms = *ms;
      // A value that is no acceptable integer leaves the expiry untouched and reports failure.
      return ms.has_value();
    }
    case email: return json::read_optional_text(v, session.email);
    case client_id: return json::read_text(v, session.client_id);
  }
  // Reached only with an index outside the enum.
  return false;
}

}  // namespace

std::string stored_session_to_json(const StoredSession& session) {
  return json::ObjectWriter()
      .text("access_token", session.access_token)
      .optional_text("refresh_token", session.refresh_token)
      .optional_text("id_token", session.id_token)
      .integer("expires_at_ms", session.expires_at_ms)
      .optional_text("email", session.email)
      .text("client_id", session.client_id)
      .finish();
}

std::optional<StoredSession> parse_stored_session(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document) return std::nullopt;
  StoredSession session;
  auto read = [&](size_t field, const Value& v) { return read_field(session, field, v); };
  // The callback fills the local session piece by piece; on failure the partly filled one is
  // dropped, so a caller gets a complete session or none.
  if (!json::read_record(*document, kFields, read)) return std::nullopt;
  return session;
}

}  // namespace corvamote::accounts
