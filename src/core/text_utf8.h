#pragma once
// Bytes from the network as text.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvamote::text {

// The bytes as UTF-8 text: each ill-formed sequence (its maximal subpart, as
// Unicode recommends) becomes one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// How many characters of outside text an error message quotes: enough to
// name the fault, never a whole reply.
inline constexpr size_t message_excerpt_chars = 300;

// The bytes as from_utf8_lossy reads them, cut after `max_chars` characters
// (never inside one) with "…" in place of the rest.
std::string excerpt_for_message(std::string_view bytes, size_t max_chars = message_excerpt_chars);

}  // namespace corvamote::text
