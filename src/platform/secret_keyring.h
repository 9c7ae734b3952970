#pragma once
// The user's keyring (the desktop's Secret Service), where the key that
// encrypts the session file is kept. Every call returns within a short
// deadline: a keyring that is locked, absent or hung gives an error rather
// than a prompt or a wait.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::platform {

class SecretKeyring {
 public:
  virtual ~SecretKeyring() = default;

  // The secret stored under `name`; none when nothing is stored. An error
  // when the keyring is locked, absent or did not answer in time.
  virtual Result<std::optional<std::string>> lookup(std::string_view name) = 0;
  // Stores (or replaces) the secret under `name` with a label the user sees
  // in the keyring manager. Never asks the user to unlock the keyring.
  virtual Status store(std::string_view name, std::string_view label, std::string_view secret) = 0;
};

}  // namespace corvamote::platform
