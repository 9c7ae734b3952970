#include "platform/linux/xdg_dirs.h"

#include <glib.h>

#include <cstdlib>

namespace corvamote::platform::linux_desktop {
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

}  // namespace corvamote::platform::linux_desktop
