#pragma once
// Desktop Entry files (.desktop) as the launcher, the autostart service and
// the URL-handler lookup read them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvamote::platform::linux {

struct DesktopEntry {
  std::string name;
  std::string comment;
  // The Exec value with its arguments already quoted (see exec_argument).
  std::string exec;
  std::vector<std::string> mime_types;
  bool no_display = false;
};

// One argument of an Exec value: always quoted, with the characters that the
// quoting rules reserve escaped and "%" doubled, so that no path can turn
// into a field code or a second argument.
std::string exec_argument(std::string_view argument);

// The file's text, with the key-file escapes applied to every value.
std::string render_desktop_entry(const DesktopEntry& entry);

// Replaces the file in one step (temporary file, then rename) after creating
// its folder.
Status replace_file_atomically(const std::filesystem::path& path, const std::string& text);

// As replace_file_atomically, but leaves a file with the same text untouched;
// true when it wrote the file.
Result<bool> write_file_atomically(const std::filesystem::path& path, const std::string& text);

}  // namespace corvamote::platform::linux