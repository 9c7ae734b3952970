/*
 * Looks up the XDG base directories in the environment at each call and falls back to the standard
 * defaults. Relative paths in the variables are ignored, as the XDG specification asks.
 */
#include "platform/linux/xdg_dirs.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace corvamote::platform::linux {
namespace {

std::filesystem::path from_env_or_home(const char* variable, const char* below_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = (home && home[0] == '/') ? home : g_get_home_dir();
  return base / below_home;
}

}  // namespace

std::filesystem::path xdg_config_home() { return from_env_or_home("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path xdg_data_home() { return from_env_or_home("XDG_DATA_HOME", ".local/share"); }

std::vector<std::filesystem::path> xdg_data_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* value = std::getenv("XDG_DATA_DIRS")) {
    std::string_view rest = value;
    // For example, "/a:rel::/b" gives /a and /b: the relative and the empty part are skipped, and
    // the order, which is the order of preference, is kept.
    while (!rest.empty()) {
      const size_t end = rest.find(':');
      const std::string_view dir = rest.substr(0, end);
      if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  // Also reached when the variable is set but holds no absolute path.
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

}  // namespace corvamote::platform::linux
