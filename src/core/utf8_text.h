#pragma once
// Small UTF-8 text helpers for texts that come from pages or the file system.

#include <string>
#include <string_view>

namespace corvamote {

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// The bytes as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace corvamote
