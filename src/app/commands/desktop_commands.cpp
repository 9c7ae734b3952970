/*
 * Carries out the requests that leave the application: opening a web address, changing the start
 * at login and launching a sound settings program. The first two pass through the shell after a
 * check or with a read-back. For the sound settings, the session's desktop names are turned into
 * an ordered list of argument vectors, and the first whose program is found on PATH is launched.
 */
#include "app/commands/desktop_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace corvamote::app {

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
    // With "/usr/bin:/bin" the first pass takes "/usr/bin" and leaves "/bin"; the next finds no
    // colon, takes "/bin" and leaves an empty view, which ends the loop.
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    // Relative entries are skipped as well, so the result never depends on the current folder.
    if (folder.empty() || folder.front() != '/') continue;
    auto candidate = std::filesystem::path(folder) / program;
    std::error_code ec;
    // Both tests are needed: a folder can also pass the X_OK check. The error_code form makes an
    // unreadable or missing path count as no match instead of throwing.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return std::nullopt;
}

struct DesktopSoundSettings {
  // The names XDG_CURRENT_DESKTOP gives the desktop.
  std::vector<std::string_view> names;
  // The first element is a bare program name, which is looked up on PATH before launching.
  std::vector<std::string> argv;
};

// Each desktop's own sound settings, as its packages start them; XFCE's panel
// and LXQt's open a mixer of their own choosing.
const std::vector<DesktopSoundSettings>& desktop_sound_settings() {
  static const std::vector<DesktopSoundSettings> table{
      {{"GNOME"}, {"gnome-control-center", "sound"}},
      {{"KDE"}, {"systemsettings", "kcm_pulseaudio"}},
      {{"XFCE"}, {"pavucontrol"}},
      {{"LXQt"}, {"pavucontrol-qt"}},
      {{"X-Cinnamon", "Cinnamon"}, {"cinnamon-settings", "sound", "--tab=input"}},
      {{"MATE"}, {"mate-volume-control", "--page=input"}},
  };
  return table;
}

// Drops empty entries: "ubuntu::GNOME" gives "ubuntu" and "GNOME". The views point into `list`, so
// its text must outlive them.
std::vector<std::string_view> split_desktops(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    auto end = list.find(':');
    if (end != 0) names.push_back(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return names;
}

// Compares whole argument vectors, so the same program with other arguments counts as a different
// candidate.
void add_once(std::vector<std::vector<std::string>>& list, const std::vector<std::string>& argv) {
  if (std::find(list.begin(), list.end(), argv) == list.end()) list.push_back(argv);
}

}  // namespace

// For "ubuntu:GNOME", "ubuntu" matches nothing and GNOME's program comes first, then the two
// mixers, then KDE's, Cinnamon's and MATE's; XFCE's and LXQt's are already in as the mixers.
std::vector<std::vector<std::string>> sound_settings_candidates(std::string_view current_desktop) {
  std::vector<std::vector<std::string>> candidates;
  for (auto name : split_desktops(current_desktop)) {
    const std::string lower = utf8::ascii_lower(name);
    for (const auto& desktop : desktop_sound_settings())
      for (auto known : desktop.names)
        if (utf8::ascii_lower(known) == lower) add_once(candidates, desktop.argv);
  }
  add_once(candidates, {"pavucontrol"});
  add_once(candidates, {"pavucontrol-qt"});
  for (const auto& desktop : desktop_sound_settings()) add_once(candidates, desktop.argv);
  return candidates;
}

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
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  std::string tried;
  // `argv` is a copy, since its first element is replaced by the full path found.
  for (auto argv : sound_settings_candidates(desktop ? desktop : "")) {
    if (auto program = find_on_path(argv[0])) {
      argv[0] = *program;
      // The first program found settles the answer: if its launch fails, that status is returned
      // and no later candidate is tried.
      return shell.launch_process(argv);
    }
    tried += (tried.empty() ? "" : ", ") + argv[0];
  }
  return fail("No sound settings program was found (tried " + tried + ").");
}

}  // namespace corvamote::app
