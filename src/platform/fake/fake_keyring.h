#pragma once
// An in-memory keyring for tests, with switches for a locked or absent one.

#include <map>
#include <mutex>

#include "platform/secret_keyring.h"

namespace corvamote::platform::fake {

class FakeKeyring : public SecretKeyring {
 public:
  enum class Mode { unlocked, locked, absent };

  Result<std::optional<std::string>> lookup(std::string_view name) override;
  Status store(std::string_view name, std::string_view label, std::string_view secret) override;

  void set_mode(Mode mode);
  std::optional<std::string> secret(std::string_view name) const;
  int calls() const;

 private:
  Status available() const;

  mutable std::mutex mutex_;
  Mode mode_ = Mode::unlocked;
  std::map<std::string, std::string, std::less<>> secrets_;
  int calls_ = 0;
};

}  // namespace corvamote::platform::fake