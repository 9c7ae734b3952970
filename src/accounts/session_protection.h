#pragma once
// Protection of session.json's content for the current user: the JSON text is
// encrypted (AES-256-GCM) with a key kept in the user's keyring. Where no key
// can be had at once (a locked, absent or hung keyring) the text is written
// as it is, in a file that only its owner can read, so the session is never
// lost; both forms read back.
//
// Sealed form: the 8 bytes "CVMSESS1", a 12-byte nonce, the ciphertext, then
// the 16-byte tag; the 8 bytes are also the authenticated data. A JSON text
// never starts with "C", so the two forms cannot be mistaken for each other.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_keyring.h"

namespace corvamote::accounts {

class SessionProtector {
 public:
  // Without a keyring the content is never encrypted.
  explicit SessionProtector(std::shared_ptr<platform::SecretKeyring> keyring);

  // The bytes to write: sealed with the key (created and stored on first
  // use), or the text itself when the keyring gives no key.
  std::string seal(std::string_view json_text);
  // The JSON text of sealed bytes when the key opens them; other bytes (plain
  // JSON, or a seal this key cannot open) come back unchanged.
  std::string open(std::string_view bytes);

 private:
  using Key = std::array<uint8_t, 32>;
  std::optional<Key> key(bool create);

  std::shared_ptr<platform::SecretKeyring> keyring_;
  std::mutex mutex_;
  std::optional<Key> cached_;
};

bool is_sealed(std::string_view bytes);

}  // namespace corvamote::accounts