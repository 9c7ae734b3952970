#include "support/checks.h"

#include <stdlib.h>

#include <string>

namespace corvamote::fuzz {

namespace {

std::filesystem::path* home_root = nullptr;

// Removed when the run ends normally; a crash leaves it for a look.
void remove_home() {
  std::error_code ignored;
  std::filesystem::remove_all(*home_root, ignored);
}

const std::filesystem::path& private_home() {
  if (!home_root) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvamote-fuzz.XXXXXX").string();
    home_root = new std::filesystem::path(::mkdtemp(pattern.data()));
    ::setenv("HOME", home_root->c_str(), 1);
    ::setenv("XDG_DATA_HOME", (*home_root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*home_root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (*home_root / "cache").c_str(), 1);
    std::atexit(remove_home);
  }
  return *home_root;
}

}  // namespace

std::filesystem::path fresh_data_dir() {
  const auto data = private_home() / "data" / "Corvamote";
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  std::filesystem::create_directories(data, ignored);
  return data;
}

}  // namespace corvamote::fuzz
