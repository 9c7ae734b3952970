#pragma once
// Trimming of texts that come from the pages (titles, notes).

#include <string_view>

namespace corvamote {

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace corvamote
