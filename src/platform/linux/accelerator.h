#pragma once
// Accelerator texts such as "Control+Shift+R": modifier names and one key,
// joined by "+".

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::platform::linux {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key as an X keysym name: a single letter in lower case ("r"),
  // otherwise as written ("F5", "space").
  std::string key;
};

// Modifier names are matched without regard to case: Control (or Ctrl),
// Shift, Alt, Super. The key comes last.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace corvamote::platform::linux