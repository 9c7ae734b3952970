#include "core/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/text_utf8.h"

namespace corvamote::url {

namespace {

// ---------------------------------------------------------------------------
// Character classes and percent-encoding.

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query: return must_encode(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return must_encode(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return must_encode(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return true;
}

void append_percent(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (must_encode(c, set)) {
      append_percent(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Schemes.

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Hosts.

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// One part of an IPv4 address: decimal, 0x-hex or 0-octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // Anything this large fails the range checks anyway; stop before overflow.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xFF),
                static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return std::string(text);
}

Result<std::string> parse_ipv6(std::string_view input) {
  const auto failure = [] { return fail("invalid IPv6 address"); };
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  auto done = [&](size_t i) { return i >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure();
    p += 2;
    compress = ++piece;
  }
  while (!done(p)) {
    if (piece == 8) return failure();
    if (at(p) == ':') {
      if (compress) return failure();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && !done(p) && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !done(p)) {
      if (length == 0) return failure();
      p -= length;
      if (piece > 6) return failure();
      int numbers_seen = 0;
      while (!done(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure();
          }
        }
        if (done(p) || !is_digit(at(p))) return failure();
        while (!done(p) && is_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return failure();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return failure();
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure();
      break;
    } else if (at(p) == ':' && !done(p)) {
      ++p;
      if (done(p)) return failure();
    } else if (!done(p)) {
      return failure();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure();
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> best_start;
  size_t best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best_start && *best_start == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%x", address[i]);
    out += text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Domain to ASCII with UTS #46 as browsers apply it: no hyphen or DNS length
// checks, non-transitional processing.
Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (U_FAILURE(status)) return fail("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) {
    return fail("invalid international domain name");
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input) {
      if (is_forbidden_host_code_point(c)) return fail("invalid domain character");
    }
    return encode(input, EncodeSet::c0_control);
  }
  std::string domain = text::from_utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// Paths.

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// Parses the path from `input` (starting at a segment) into segments.
void parse_segments(std::string_view input, bool special, bool file, std::vector<std::string>& segments) {
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < input.size() && !(input[end] == '/' || (special && input[end] == '\\'))) ++end;
    std::string_view buffer = input.substr(start, end - start);
    const bool at_end = end >= input.size();
    if (is_double_dot(buffer)) {
      if (!segments.empty() && !(file && segments.size() == 1 && is_windows_drive_letter(segments[0], true))) {
        segments.pop_back();
      }
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      std::string segment = encode(buffer, EncodeSet::path);
      if (file && segments.empty() && is_windows_drive_letter(segment, false)) segment[1] = ':';
      segments.push_back(std::move(segment));
    }
    if (at_end) break;
    start = end + 1;
  }
}

std::string serialize_segments(const std::vector<std::string>& segments, bool has_host) {
  std::string out;
  if (!has_host && segments.size() > 1 && segments[0].empty()) out = "/.";
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

// Splits "rest" into the part before "?"/"#", the query and the fragment.
struct Tail {
  std::string_view before;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Tail split_tail(std::string_view rest) {
  Tail tail;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    tail.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    tail.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  tail.before = rest;
  return tail;
}

Status parse_authority(std::string_view authority, bool special, Url& url) {
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto credentials = authority.substr(0, at);
    size_t colon = credentials.find(':');
    url.username = encode(credentials.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) url.password = encode(credentials.substr(colon + 1), EncodeSet::userinfo);
    authority = authority.substr(at + 1);
    if (authority.empty()) return fail("empty host");
  }
  // The port starts at the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  auto host_text = authority.substr(0, colon);
  if (host_text.empty()) {
    if (special || colon != std::string_view::npos || !url.username.empty() || !url.password.empty()) {
      return fail("empty host");
    }
    url.host = "";
    return Status::success();
  }
  auto host = parse_host(host_text, special);
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    auto port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return fail("invalid port number");
        port = port * 10 + static_cast<uint32_t>(c - '0');
        if (port > 65535) return fail("invalid port number");
      }
      if (default_port(url.scheme) != static_cast<uint16_t>(port)) url.port = static_cast<uint16_t>(port);
    }
  }
  return Status::success();
}

Status parse_file(std::string_view rest, Url& url) {
  auto tail = split_tail(rest);
  std::string_view before = tail.before;
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  url.host = "";
  std::vector<std::string> segments;
  if (before.size() >= 2 && is_slash(before[0]) && is_slash(before[1])) {
    before.remove_prefix(2);
    size_t end = 0;
    while (end < before.size() && !is_slash(before[end])) ++end;
    auto host_text = before.substr(0, end);
    if (is_windows_drive_letter(host_text, false)) {
      // "file://C:/x" keeps the drive letter in the path.
    } else {
      if (!host_text.empty()) {
        auto host = parse_host(host_text, true);
        if (!host) return fail(host.error());
        url.host = *host == "localhost" ? "" : *host;
      }
      before.remove_prefix(end);
    }
  }
  if (!before.empty() && is_slash(before[0])) before.remove_prefix(1);
  parse_segments(before, true, true, segments);
  url.path = serialize_segments(segments, true);
  if (tail.query) url.query = encode(*tail.query, EncodeSet::special_query);
  if (tail.fragment) url.fragment = encode(*tail.fragment, EncodeSet::fragment);
  return Status::success();
}

}  // namespace

Result<Url> parse(std::string_view raw) {
  // Browsers drop surrounding C0 controls and spaces, and every tab and newline.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  if (input.empty() || !is_alpha(input[0])) return fail("relative URL without a base");
  size_t i = 0;
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                              input[i] == '.')) {
    url.scheme += lower(input[i]);
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return fail("relative URL without a base");
  std::string_view rest = std::string_view(input).substr(i + 1);
  const bool special = is_special(url.scheme);

  if (url.scheme == "file") {
    if (auto status = parse_file(rest, url); !status) return fail(status.error());
    return url;
  }

  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with("/")) {
    auto tail = split_tail(rest);
    std::vector<std::string> segments;
    parse_segments(tail.before.substr(1), false, false, segments);
    url.path = serialize_segments(segments, false);
    if (tail.query) url.query = encode(*tail.query, EncodeSet::query);
    if (tail.fragment) url.fragment = encode(*tail.fragment, EncodeSet::fragment);
    return url;
  } else {
    // An opaque path: "mailto:someone", "x:anything".
    auto tail = split_tail(rest);
    url.path = encode(tail.before, EncodeSet::c0_control);
    if (tail.query) url.query = encode(*tail.query, EncodeSet::query);
    if (tail.fragment) url.fragment = encode(*tail.fragment, EncodeSet::fragment);
    return url;
  }

  size_t authority_end = 0;
  while (authority_end < rest.size()) {
    char c = rest[authority_end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++authority_end;
  }
  if (auto status = parse_authority(rest.substr(0, authority_end), special, url); !status) {
    return fail(status.error());
  }
  rest.remove_prefix(authority_end);

  auto tail = split_tail(rest);
  if (special) {
    std::string_view path = tail.before;
    if (!path.empty()) path.remove_prefix(1);  // the "/" or "\" that ended the authority
    std::vector<std::string> segments;
    parse_segments(path, true, false, segments);
    url.path = serialize_segments(segments, true);
  } else if (!tail.before.empty()) {
    std::vector<std::string> segments;
    parse_segments(tail.before.substr(1), false, false, segments);
    url.path = serialize_segments(segments, true);
  }
  if (tail.query) url.query = encode(*tail.query, special ? EncodeSet::special_query : EncodeSet::query);
  if (tail.fragment) url.fragment = encode(*tail.fragment, EncodeSet::fragment);
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {

void form_encode_into(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent(out, c);
    }
  }
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    form_encode_into(out, name);
    out += '=';
    form_encode_into(out, value);
  }
  return out;
}

void append_query_pairs(Url& url, const FormPairs& pairs) {
  std::string query = url.query.value_or("");
  if (!query.empty()) query += '&';
  query += form_urlencode(pairs);
  url.query = std::move(query);
}

FormPairs form_urldecode(std::string_view text) {
  FormPairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    auto piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) {
      if (end == text.size()) break;
      continue;
    }
    size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    pairs.emplace_back(text::from_utf8_lossy(percent_decode(name)), text::from_utf8_lossy(percent_decode(value)));
    if (end == text.size()) break;
  }
  return pairs;
}

std::map<std::string, std::string> last_values(const FormPairs& pairs) {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : pairs) map[name] = value;
  return map;
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      append_percent(out, c);
    }
  }
  // "." and ".." would still be read as path steps.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

}  // namespace corvamote::url
