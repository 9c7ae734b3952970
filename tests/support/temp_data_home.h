#pragma once
// Points HOME and XDG_DATA_HOME at a fresh temporary folder for one test and
// puts the old values back afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace corvamote::testing {

class TempDataHome {
 public:
  TempDataHome() {
    char pattern[] = "/tmp/corvamote-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    saved_home_ = get("HOME");
    saved_xdg_ = get("XDG_DATA_HOME");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~TempDataHome() {
    put("HOME", saved_home_);
    put("XDG_DATA_HOME", saved_xdg_);
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "Corvamote"; }
  std::filesystem::path recordings() const { return data_dir() / "Recordings"; }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

  std::filesystem::path root_;
  std::optional<std::string> saved_home_, saved_xdg_;
};

}  // namespace corvamote::testing
