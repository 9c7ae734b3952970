#pragma once
// Base64 in the standard alphabet ("+", "/"), padded with "=", no line breaks.

#include <string>
#include <string_view>

namespace corvamote {

std::string base64_standard(std::string_view bytes);

}  // namespace corvamote
