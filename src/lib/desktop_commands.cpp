#include "lib/desktop_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace corvamote {

namespace {

// "http://host…" or "https://host…", the scheme in any letter case.
bool is_web_address(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = utf8::ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  auto rest = url.substr(colon + 1);
  return rest.size() > 2 && rest.substr(0, 2) == "//" && std::string_view("/?#").find(rest[2]) == std::string_view::npos;
}

// The program's path in the first folder of PATH that holds it as an
// executable file. Empty PATH entries (the current folder) are skipped.
std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view folders(path);
  while (!folders.empty()) {
    auto end = folders.find(':');
    auto folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (folder.empty() || folder.front() != '/') continue;
    auto candidate = std::filesystem::path(folder) / program;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return std::nullopt;
}

}  // namespace

Status open_external_url(platform::Shell& shell, const std::string& url) {
  if (!is_web_address(url)) return fail("Only http and https addresses can be opened.");
  return shell.open_url(url);
}

bool get_autostart_enabled(platform::Shell& shell) {
  auto enabled = shell.autostart_is_enabled();
  return enabled ? *enabled : false;
}

Result<bool> set_autostart_enabled(platform::Shell& shell, bool enabled) {
  auto changed = enabled ? shell.autostart_enable() : shell.autostart_disable();
  if (!changed) return fail(changed.error());
  auto now = shell.autostart_is_enabled();
  return now ? *now : enabled;
}

Status open_microphone_settings(platform::Shell& shell) {
  const std::vector<std::vector<std::string>> settings_programs{{"gnome-control-center", "sound"}, {"pavucontrol"}};
  for (auto argv : settings_programs) {
    auto program = find_on_path(argv[0]);
    if (!program) continue;
    argv[0] = *program;
    return shell.launch_process(argv);
  }
  return fail("No sound settings program was found (gnome-control-center or pavucontrol).");
}

}  // namespace corvamote
