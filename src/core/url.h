#pragma once
// URLs as browsers read and write them (the WHATWG URL Standard): parsing an
// absolute URL, writing it back out, and the application/x-www-form-urlencoded
// pairs of queries and fragments. Sign-in builds its authorization addresses
// and reads the browser's and the deep link's answers with it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvamote::url {

struct Url {
  std::string scheme;  // lower case, without the colon
  std::string username;
  std::string password;
  // Serialized: a domain in lower case, "[v6]", dotted IPv4, or an opaque
  // host as written; none for URLs without an authority.
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // none also for the scheme's default port
  // Serialized path: "/a/b", or the opaque text of URLs like "mailto:x".
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The whole URL written out.
  std::string href() const;
};

// Parses an absolute URL (no base). Fails with a short description
// ("relative URL without a base", "invalid port number", ...).
Result<Url> parse(std::string_view input);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// name=value pairs joined by "&"; ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte is written as %XX.
std::string form_urlencode(const FormPairs& pairs);

// Appends the pairs to the URL's query: after "&" when it already has a
// non-empty query, else as the whole query.
void append_query_pairs(Url& url, const FormPairs& pairs);

// Splits at "&" (empty pieces skipped) and the first "=", turns "+" into a
// space and decodes %XX; bytes that are not UTF-8 become U+FFFD.
FormPairs form_urldecode(std::string_view text);

// The pairs as a map in which a repeated name keeps its last value.
std::map<std::string, std::string> last_values(const FormPairs& pairs);

// A text for one path segment: everything but ASCII letters, digits and
// "-._~" percent-encoded, so an id can never add a segment, a query or a
// fragment.
std::string encode_path_segment(std::string_view text);

}  // namespace corvamote::url
