/*
 * Encrypts the session text with AES-256-GCM under a key kept in the system keyring, and decrypts
 * it again. Sealed bytes are the mark, the nonce, the cipher text and the tag, in that order; seal
 * writes this layout and open cuts it apart by the same sizes. Both get the key from key(), which
 * caches it under a mutex. When a step fails, both return their input unchanged, so a caller can
 * tell by is_sealed which form it holds.
 */
#include "accounts/session_protection.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "accounts/sign_in_tokens.h"

namespace corvamote::accounts {

namespace {

// Besides marking the format, these bytes are authenticated with the text, so sealing and opening
// must use the same ones.
constexpr std::string_view kMagic = "CVMSESS1";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kKeyName = "session-file-key";
constexpr std::string_view kKeyLabel = "Corvamote session key";

// Frees the context on every return path; freeing a null one does nothing, so callers only test
// `ctx` before use.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Takes exactly 64 lowercase hex digits, two for each byte: "1f" gives 1 * 16 + 15 = 31. Uppercase
// is refused.
std::optional<std::array<uint8_t, 32>> key_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < 32; ++i) {
    int value = 0;
    for (char c : hex.substr(2 * i, 2)) {
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    key[i] = static_cast<uint8_t>(value);
  }
  return key;
}

}  // namespace

// The least size is 8 + 12 + 16 = 36 bytes, which is a sealed empty text. This check also keeps
// the subtraction of sizes in open from wrapping below zero.
bool is_sealed(std::string_view bytes) {
  return bytes.size() >= kMagic.size() + kNonceSize + kTagSize && bytes.starts_with(kMagic);
}

SessionProtector::SessionProtector(std::shared_ptr<platform::SecretKeyring> keyring) : keyring_(std::move(keyring)) {}

std::optional<SessionProtector::Key> SessionProtector::key(bool create) {
  std::lock_guard lock(mutex_);
  if (cached_) return cached_;
  if (!keyring_) return std::nullopt;
  auto stored = keyring_->lookup(kKeyName);
  // A failed lookup is kept apart from a missing key. Making a new key here could replace the one
  // that existing files were sealed with.
  if (!stored) return std::nullopt;
  // A stored value that is no valid key gives none and is not replaced; as nothing is cached then,
  // the next call looks again.
  if (*stored) {
    cached_ = key_from_hex(**stored);
    return cached_;
  }
  if (!create) return std::nullopt;
  Key fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return std::nullopt;
  std::string hex = hex_encode(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
  // Stored before it is cached or used, since text sealed with a key the keyring did not take
  // could not be opened after a restart.
  if (!keyring_->store(kKeyName, kKeyLabel, hex)) return std::nullopt;
  cached_ = fresh;
  return cached_;
}

std::string SessionProtector::seal(std::string_view json_text) {
  auto k = key(/*create=*/true);
  if (!k) return std::string(json_text);

  std::string out(kMagic);
  unsigned char nonce[kNonceSize];
  // Drawn anew for each sealing, because GCM must not use a nonce twice with the same key.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::string(json_text);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);

  CipherContext c;
  int length = 0;
  std::string cipher(json_text.size() + 16, '\0');
  auto* cipher_bytes = reinterpret_cast<unsigned char*>(cipher.data());
  // The update without an output buffer feeds the mark in as associated data, which has to come
  // before the text.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k->data(), nonce) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic.data()),
                              static_cast<int>(kMagic.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, cipher_bytes, &length, reinterpret_cast<const unsigned char*>(json_text.data()),
                              static_cast<int>(json_text.size())) == 1;
  // The final call overwrites `length`, so the count so far is saved first.
  int total = length;
  ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher_bytes + total, &length) == 1;
  total += length;
  unsigned char tag[kTagSize];
  // The tag exists only once the final call has succeeded.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) return std::string(json_text);
  out.append(cipher.data(), static_cast<size_t>(total));
  out.append(reinterpret_cast<const char*>(tag), kTagSize);
  return out;
}

std::string SessionProtector::open(std::string_view bytes) {
  if (!is_sealed(bytes)) return std::string(bytes);
  auto k = key(/*create=*/false);
  if (!k) return std::string(bytes);

  auto nonce = reinterpret_cast<const unsigned char*>(bytes.data() + kMagic.size());
  // Of 100 sealed bytes, the nonce starts at 8, the body takes the 64 bytes from 20, and the tag
  // starts at 84.
  auto body = bytes.substr(kMagic.size() + kNonceSize, bytes.size() - kMagic.size() - kNonceSize - kTagSize);
  unsigned char tag[kTagSize];
  std::copy_n(bytes.data() + bytes.size() - kTagSize, kTagSize, reinterpret_cast<char*>(tag));

  CipherContext c;
  std::string plain(body.size() + 16, '\0');
  auto* plain_bytes = reinterpret_cast<unsigned char*>(plain.data());
  int length = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k->data(), nonce) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic.data()),
                              static_cast<int>(kMagic.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, plain_bytes, &length, reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<int>(body.size())) == 1;
  int total = length;
  // The tag must be set before the final call, which checks it. Until that succeeds, the decrypted
  // text is unproven, and on failure it is dropped.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
       EVP_DecryptFinal_ex(c.ctx, plain_bytes + total, &length) == 1;
  if (!ok) return std::string(bytes);
  total += length;
  plain.resize(static_cast<size_t>(total));
  return plain;
}

}  // namespace corvamote::accounts
