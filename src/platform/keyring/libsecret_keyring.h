#pragma once
// The Secret Service keyring through libsecret. Each call runs on a worker
// thread of its own and is abandoned (and cancelled) when it has not
// answered within the deadline, so a hung or prompting keyring never holds
// up the caller. Locked items and a locked default collection are reported
// as errors; the user is never asked to unlock anything.

#include <chrono>

#include "platform/secret_keyring.h"

namespace corvamote::platform::keyring {

class LibsecretKeyring final : public SecretKeyring {
 public:
  explicit LibsecretKeyring(std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));

  Result<std::optional<std::string>> lookup(std::string_view name) override;
  Status store(std::string_view name, std::string_view label, std::string_view secret) override;

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace corvamote::platform::keyring