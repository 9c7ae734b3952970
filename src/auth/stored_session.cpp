#include "auth/stored_session.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json_writer.h"

namespace corvamote::auth {

namespace {

enum Field { access_token, refresh_token, id_token, expires_at_ms, email, client_id, field_count };

constexpr std::array<std::string_view, field_count> kNames{"access_token", "refresh_token", "id_token",
                                                           "expires_at_ms", "email",         "client_id"};

bool optional_field(int field) { return field == refresh_token || field == id_token || field == email; }

// A SAX reader that fills a StoredSession from the top-level value and only
// checks that nested values are well-formed.
class SessionReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return scalar(Kind::null); }
  bool boolean(bool) { return scalar(Kind::other); }
  bool number_integer(number_integer_t value) {
    integer_ = value;
    return scalar(Kind::integer);
  }
  bool number_unsigned(number_unsigned_t value) {
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Kind::other);
    integer_ = static_cast<int64_t>(value);
    return scalar(Kind::integer);
  }
  bool number_float(number_float_t, const string_t&) { return scalar(Kind::other); }
  bool string(string_t& value) {
    text_ = std::move(value);
    return scalar(Kind::string);
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      top_is_array_ = false;
    } else if (depth_ == 1 && !value_starts()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) {
    if (depth_ != 1) return true;
    current_ = -1;
    for (int f = 0; f < field_count; ++f) {
      if (kNames[f] == name) current_ = f;
    }
    if (current_ >= 0 && seen_[current_]) return false;  // a member given twice
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      top_is_array_ = true;
      current_ = 0;
    } else if (depth_ == 1 && !value_starts()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<StoredSession> result() const {
    if (*top_is_array_ && elements_ != field_count) return std::nullopt;
    if (!seen_[access_token] || !seen_[expires_at_ms] || !seen_[client_id]) return std::nullopt;
    return session_;
  }
  bool started() const { return top_is_array_.has_value(); }

 private:
  enum class Kind { null, integer, string, other };

  // A nested object or array where a member or element of the top value starts.
  bool value_starts() {
    // A nested value is never one of the six; it is fine only for members
    // whose name is not one of them.
    if (*top_is_array_) return false;
    return current_ < 0;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // the top value must be an object or array
    if (depth_ > 1) return true;
    int field = current_;
    if (*top_is_array_) {
      if (elements_ >= field_count) return false;
      field = elements_++;
    }
    if (field < 0) return true;  // a member of another name
    seen_[field] = true;
    if (!*top_is_array_) current_ = -1;
    if (kind == Kind::null) return optional_field(field);
    if (field == expires_at_ms) {
      if (kind != Kind::integer) return false;
      session_.expires_at_ms = integer_;
      return true;
    }
    if (kind != Kind::string) return false;
    switch (field) {
      case access_token: session_.access_token = std::move(text_); break;
      case refresh_token: session_.refresh_token = std::move(text_); break;
      case id_token: session_.id_token = std::move(text_); break;
      case email: session_.email = std::move(text_); break;
      case client_id: session_.client_id = std::move(text_); break;
      default: break;
    }
    return true;
  }

  int depth_ = 0;
  std::optional<bool> top_is_array_;
  int current_ = -1;
  int elements_ = 0;
  std::array<bool, field_count> seen_{};
  int64_t integer_ = 0;
  std::string text_;
  StoredSession session_;
};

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
  // The general parser would skip a byte-order mark; the file may not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  SessionReader reader;
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  if (!reader.started()) return std::nullopt;
  return reader.result();
}

}  // namespace corvamote::auth
