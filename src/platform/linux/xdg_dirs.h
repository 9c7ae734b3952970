#pragma once
// The per-user base folders of the XDG base-directory rules, read from the
// environment on every call (tests and a changed environment see the change).

#include <filesystem>
#include <vector>

namespace corvamote::platform::linux {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path xdg_config_home();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path xdg_data_home();
// The absolute folders of $XDG_DATA_DIRS in their order, else /usr/local/share
// and /usr/share: where packages install their desktop entries.
std::vector<std::filesystem::path> xdg_data_dirs();

}  // namespace corvamote::platform::linux