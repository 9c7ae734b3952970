/*
 * Produces and reads the text forms used by the sign-in flows. The encoders turn bytes into
 * URL-safe base64 or hexadecimal; random tokens and the PKCE challenge are random bytes or a
 * SHA-256 digest passed through base64url_encode. In the other direction, decode_jwt_payload cuts
 * out the token's second part, decodes it strictly and parses it as JSON, without checking any
 * signature. A failed digest or random source ends the process, while bad token input comes back
 * as an error.
 */
#include "accounts/sign_in_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace corvamote::accounts {

namespace {

// A character's position here is its 6-bit value, so url_digit must give the same numbers back.
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int url_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict decoding of unpadded URL-safe base64: a length that leaves one
// character over, a foreign character or unused bits that are not zero fail.
std::optional<std::string> decode_unpadded(std::string_view text) {
  // Four characters carry three bytes; a single one left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int digit = url_digit(c);
    if (digit < 0) return std::nullopt;
    // Old bits shift out at the top without harm: fewer than 8 are pending before each step, and
    // the arithmetic is unsigned.
    buffer = (buffer << 6) | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // "QQ" is 16, 16, making 1040: the byte is 65 ("A") and the low four bits are zero. "QR" leaves
  // a 1 there and fails, so each byte string has a single accepted unpadded spelling.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Strict decoding of padded URL-safe base64: whole groups of four, with one
// or two "=" only at the very end.
std::optional<std::string> decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  auto body = text.substr(0, text.size() - padding);
  if (body.find('=') != std::string_view::npos) return std::nullopt;
  if (padding > 0 && body.size() % 4 != 4 - padding) return std::nullopt;
  return decode_unpadded(body);
}

std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    std::fputs("corvamote: SHA-256 is not available\n", stderr);
    // The plain string result has no room for an error, and an empty digest would pass for a real
    // one.
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Fills the buffer from the secure random source. There is no safe way on
// without it, so a failure of both sources ends the process.
void secure_random(unsigned char* out, size_t n) {
  // RAND_bytes takes an int, so n must fit in one.
  if (n == 0 || RAND_bytes(out, static_cast<int>(n)) == 1) return;
  size_t filled = 0;
  while (filled < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop carries
    // on from what is filled.
    ssize_t got = getrandom(out + filled, n - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::fputs("corvamote: the secure random source failed\n", stderr);
      std::abort();
    }
  }
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds four thirds up: 32 bytes give 130 / 3 = 43, 16 give 66 / 3 = 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kUrlAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // The 2 or 4 bits left are padded with zeros on the right, which decode_unpadded insists on.
  if (bits > 0) out += kUrlAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

std::string random_url_token(size_t n) {
  std::string bytes(n, '\0');
  secure_random(reinterpret_cast<unsigned char*>(bytes.data()), n);
  return base64url_encode(bytes);
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

std::string sha256_hex(std::string_view text) { return hex_encode(sha256(text)); }

bool same_text(std::string_view a, std::string_view b) {
  // The sizes are compared first, so a differing length does show in the time; CRYPTO_memcmp needs
  // equal lengths.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

Result<nlohmann::json> decode_jwt_payload(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return fail("Invalid JWT");
  auto payload = token.substr(first + 1);
  // Without a second dot, find gives npos and the whole rest is taken, so a token of two parts is
  // read too.
  payload = payload.substr(0, payload.find('.'));
  auto bytes = decode_unpadded(payload);
  // "=" has no digit value, so padded text fails the first attempt and gets its chance here.
  if (!bytes) bytes = decode_padded(payload);
  if (!bytes) return fail("Failed to decode JWT payload");
  auto claims = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  // Bad JSON arrives as a discarded value instead of an exception. Valid JSON that is not an
  // object passes, so callers must check the type.
  if (claims.is_discarded()) return fail("Invalid JWT JSON");
  return claims;
}

}  // namespace corvamote::accounts
