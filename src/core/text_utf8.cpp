#include "core/text_utf8.h"

#include "core/utf8.h"

namespace corvamote::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Appends the first sequence of a non-empty text, or U+FFFD for an
// ill-formed one, and gives how many bytes it took.
size_t append_decoded(std::string& out, std::string_view bytes) {
  const utf8::Decoded d = utf8::decode_one(bytes);
  if (d.valid) {
    out.append(bytes.substr(0, d.length));
  } else {
    out += replacement;
  }
  return d.length;
}

}  // namespace

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) bytes.remove_prefix(append_decoded(out, bytes));
  return out;
}

std::string excerpt_for_message(std::string_view bytes, size_t max_chars) {
  std::string out;
  for (size_t chars = 0; chars < max_chars && !bytes.empty(); ++chars) bytes.remove_prefix(append_decoded(out, bytes));
  if (!bytes.empty()) out += "\xE2\x80\xA6";  // …
  return out;
}

}  // namespace corvamote::text
