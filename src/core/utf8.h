#pragma once
// UTF-8 checks for text that comes from files and the file system.

#include <string>
#include <string_view>

namespace corvamote::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

// A copy with A-Z turned into a-z and every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace corvamote::utf8
