#include "platform/linux/accelerator.h"

#include <vector>

namespace corvamote::platform::linux_desktop {
namespace {

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Sets the modifier the word names; false when it names none.
bool apply_modifier(std::string_view word, Accelerator& accelerator) {
  if (same_word(word, "Control") || same_word(word, "Ctrl")) return accelerator.control = true;
  if (same_word(word, "Shift")) return accelerator.shift = true;
  if (same_word(word, "Alt")) return accelerator.alt = true;
  if (same_word(word, "Super")) return accelerator.super = true;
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
  accelerator.key = std::string(key);
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') accelerator.key[0] = char(key[0] - 'A' + 'a');
  return accelerator;
}

}  // namespace corvamote::platform::linux_desktop
