#include "core/unicode_trim.h"

#include "core/utf8.h"

namespace corvamote {

namespace {

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto d = utf8::decode_one(text);
    if (!d.valid || !is_unicode_whitespace(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // The last sequence starts at most three bytes before the last byte.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const auto d = utf8::decode_one(text.substr(start));
    if (!d.valid || start + d.length != text.size() || !is_unicode_whitespace(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

}  // namespace corvamote
