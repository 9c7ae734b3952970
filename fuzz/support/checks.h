#pragma once
// What every fuzz target shares: stopping with a message when a property
// breaks (libFuzzer then keeps the input), the test of the JSON this program
// writes, and a private home folder for the targets that touch files.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/json_writer.h"
#include "core/result.h"
#include "core/strict_json.h"
#include "core/utf8.h"

namespace corvamote::fuzz {

// Stops the run with what broke and the text that shows it.
[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "\nFUZZ PROPERTY BROKEN: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

// JSON that this program writes must read back under its own strict rules.
inline void require_strict_json(std::string_view text, std::string_view what) {
  auto parsed = json::parse_strict(text);
  if (!parsed) broken(what, parsed.error() + " in " + std::string(text));
}

// A page command's answer: JSON text when it succeeded, else a message that
// the page receives as a JSON string.
inline void require_command_reply(const Result<std::string>& reply, std::string_view what) {
  if (reply) return require_strict_json(*reply, what);
  require_strict_json(json::quote(reply.error()), what);
}

inline void require_utf8(std::string_view text, std::string_view what) {
  require(utf8::is_valid(text), what, text);
}

// A message made from a service's reply quotes no more than its beginning.
inline void require_brief_message(std::string_view message, std::string_view what) {
  require(utf8::character_count(message) <= 400, what, message);
}

// HOME and the XDG folders at a private temporary folder for the whole run,
// so no target reads or writes the user's own files. Gives the data folder,
// emptied.
std::filesystem::path fresh_data_dir();

}  // namespace corvamote::fuzz
