#pragma once
// Small helpers the sign-in flows share: random URL-safe tokens, the PKCE
// challenge, SHA-256 as hexadecimal text, comparing a returned state, and
// reading the claims of an identity token without verifying it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::accounts {

// `n` bytes from the secure random source as unpadded URL-safe base64
// (32 bytes give 43 characters, 16 give 22).
std::string random_url_token(size_t n);

// The S256 code challenge of RFC 7636: unpadded URL-safe base64 of the
// verifier's SHA-256 digest.
std::string pkce_challenge(std::string_view verifier);

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// Whether two texts are equal, compared in a time that does not tell where
// they differ.
bool same_text(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);

// The claims of a JSON Web Token (its second part), unverified. Fails with
// "Invalid JWT", "Failed to decode JWT payload" or "Invalid JWT JSON".
Result<nlohmann::json> decode_jwt_payload(std::string_view token);

// Unpadded URL-safe base64.
std::string base64url_encode(std::string_view bytes);

}  // namespace corvamote::accounts