#include "core/unicode_trim.h"

#include <cstdint>

namespace corvamote {

namespace {

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `text` and its code point;
// for an invalid sequence the length of its longest valid beginning (at least
// 1) and no code point.
struct Decoded {
  size_t length;
  bool valid;
  char32_t code_point;
};

Decoded decode_one(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {1, true, lead};
  size_t need;
  char32_t cp;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= text.size()) return {i, false, 0};
    const uint8_t b = byte(i);
    const bool ok = i == 1 ? (b >= low && b <= high) : is_continuation(b);
    if (!ok) return {i, false, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need, true, cp};
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    auto d = decode_one(text);
    if (!d.valid || !is_unicode_whitespace(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<uint8_t>(text[start]))) --start;
    auto d = decode_one(text.substr(start));
    if (!d.valid || start + d.length != text.size() || !is_unicode_whitespace(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

}  // namespace corvamote
