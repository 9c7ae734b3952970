#pragma once
// Names of parameterised cases built from their text, so that a failing case
// says which one it is: ASCII letters and digits stay, a byte beyond ASCII
// becomes "x" and its hex value, and every other run of characters one "_"
// (none at either end). A text with nothing left is named "empty".

#include <cstdio>
#include <string>
#include <string_view>

namespace corvamote::testing {

inline std::string case_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (unsigned char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && c < 0x80) {
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    gap = false;
    if (alnum) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "x%02X", c);
      name += hex;
    }
  }
  return name.empty() ? "empty" : name;
}

}  // namespace corvamote::testing
