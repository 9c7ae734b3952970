#include "core/text_utf8.h"

#include "core/utf8.h"

namespace corvamote::text {

std::string from_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const utf8::Decoded d = utf8::decode_one(bytes);
    if (d.valid) {
      out.append(bytes.substr(0, d.length));
    } else {
      out += replacement;
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

}  // namespace corvamote::text
