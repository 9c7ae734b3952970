#pragma once
// UTF-8 checks for text that comes from files and the file system.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvamote::utf8 {

// The sequence at the start of a text.
struct Decoded {
  // Bytes of the sequence; for an ill-formed one, its maximal subpart (the
  // longest beginning that could still have been well-formed, at least 1),
  // which is what a lossy reader replaces with one U+FFFD.
  size_t length;
  bool valid;
  char32_t code_point;  // 0 when not valid
};

// Reads the first sequence of a non-empty text. Well-formed means no overlong
// forms, no surrogates, nothing above U+10FFFF.
Decoded decode_one(std::string_view bytes);

// Well-formed UTF-8 throughout.
bool is_valid(std::string_view bytes);

// The characters (code points) of well-formed text: each byte that does not
// continue a sequence begins one.
size_t character_count(std::string_view text);

// A copy with A-Z turned into a-z and every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace corvamote::utf8
