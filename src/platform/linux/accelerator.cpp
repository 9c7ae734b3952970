#include "platform/linux/accelerator.h"

#include <vector>

#include "core/utf8.h"

namespace corvamote::platform::linux {
namespace {

// Sets the modifier the word names; false when it names none.
bool apply_modifier(std::string_view word, Accelerator& accelerator) {
  const std::string name = utf8::ascii_lower(word);
  if (name == "control" || name == "ctrl") return accelerator.control = true;
  if (name == "shift") return accelerator.shift = true;
  if (name == "alt") return accelerator.alt = true;
  if (name == "super") return accelerator.super = true;
  return false;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    words.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  const std::string quoted = "\"" + std::string(text) + "\"";
  for (auto word : words) {
    if (word.empty()) return fail("The shortcut " + quoted + " is not of the form Modifier+Key.");
  }
  Accelerator accelerator;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!apply_modifier(words[i], accelerator)) {
      return fail("Unknown modifier \"" + std::string(words[i]) + "\" in the shortcut " + quoted + ".");
    }
  }
  std::string_view key = words.back();
  Accelerator probe;
  if (apply_modifier(key, probe)) return fail("The shortcut " + quoted + " names no key after its modifiers.");
  // Longer keysym names are case-sensitive ("F5", "space").
  accelerator.key = key.size() == 1 ? utf8::ascii_lower(key) : std::string(key);
  return accelerator;
}

}  // namespace corvamote::platform::linux