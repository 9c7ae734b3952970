// The URL parser and the form encoding over any text: a URL written out reads
// back as itself, decoded pairs are UTF-8, and encoded texts decode to what
// was encoded.

#include <cctype>
#include <string>

#include "core/url.h"
#include "core/utf8.h"
#include "support/checks.h"

using namespace corvamote;

namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void check_pairs(const url::FormPairs& pairs, std::string_view from) {
  for (const auto& [name, value] : pairs) {
    fuzz::require_utf8(name, "a decoded name is not UTF-8");
    fuzz::require_utf8(value, "a decoded value is not UTF-8");
  }
  // Encoded again, the pairs decode to themselves.
  auto again = url::form_urldecode(url::form_urlencode(pairs));
  fuzz::require(again == pairs, "form pairs encoded and decoded again changed", from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  check_pairs(url::form_urldecode(text), text);

  // A path segment holds only unreserved characters and escapes, and stands
  // for exactly the text.
  const std::string segment = url::encode_path_segment(text);
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      fuzz::require(is_unreserved(segment[i]), "a path segment keeps a reserved character", segment);
      decoded += segment[i];
      continue;
    }
    fuzz::require(i + 2 < segment.size() && std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
                      std::isxdigit(static_cast<unsigned char>(segment[i + 2])),
                  "a path segment holds a broken escape", segment);
    decoded += static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  fuzz::require(decoded == text, "a path segment stands for another text", segment);

  auto parsed = url::parse(text);
  if (!parsed) return 0;
  const std::string href = parsed->href();
  fuzz::require_utf8(href, "a URL writes out as text that is not UTF-8");
  auto again = url::parse(href);
  fuzz::require(again.ok(), "a written-out URL does not parse", href);
  fuzz::require(again->href() == href, "a written-out URL reads back as another", href + " -> " + again->href());
  if (parsed->query) check_pairs(url::form_urldecode(*parsed->query), href);
  if (parsed->fragment) check_pairs(url::form_urldecode(*parsed->fragment), href);

  // The query pairs the sign-in adds keep the URL a URL.
  url::append_query_pairs(*parsed, {{"state", std::string(text.substr(0, 16))}});
  fuzz::require(url::parse(parsed->href()).ok(), "a URL with added pairs does not parse", parsed->href());
  return 0;
}
