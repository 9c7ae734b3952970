#pragma once
// Bytes from the network as text.

#include <string>
#include <string_view>

namespace corvamote::text {

// The bytes as UTF-8 text: each ill-formed sequence (its maximal subpart, as
// Unicode recommends) becomes one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

}  // namespace corvamote::text
