#pragma once
// What the account tests share: a private data folder per test, account
// states built on it, and identity tokens made up for the federated flows.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "accounts/auth_state.h"
#include "accounts/sign_in_tokens.h"
#include "core/clock.h"
#include "platform/secret_keyring.h"

namespace corvamote::testing {

// A folder of its own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvamote-auth-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<accounts::AuthState> make_auth(const BuildSettings& settings, const std::filesystem::path& dir,
                                                  std::shared_ptr<platform::SecretKeyring> keyring = nullptr,
                                                  Clock* clock = &system_clock()) {
  return accounts::load_auth_state({.settings = settings,
                                .clock = clock,
                                .data_dir =
                                    [dir] {
                                      std::error_code ec;
                                      std::filesystem::create_directories(dir, ec);
                                      return dir;
                                    },
                                .keyring = std::move(keyring)})
      .value();
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// An identity token with these claims; its header and signature are never
// read by the application.
inline std::string identity_token(const nlohmann::json& claims) {
  return "eyJhbGciOiJub25lIn0." + accounts::base64url_encode(claims.dump()) + ".c2ln";
}

}  // namespace corvamote::testing
