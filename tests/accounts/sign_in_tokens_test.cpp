/*
 * Pins the exact output of the helpers that sign-in builds on: random URL-safe tokens, hex and
 * SHA-256 text, the PKCE challenge and the claims of a JWT. The tests share no state, and apart
 * from the random tokens each result is compared with a fixed literal.
 */
#include "accounts/sign_in_tokens.h"

#include <gtest/gtest.h>

#include <set>

namespace corvamote::accounts {
namespace {

TEST(RandomUrlToken, HasTheLengthAndAlphabetOfUnpaddedUrlSafeBase64) {
  // Unpadded base64 needs the bit count divided by 6, rounded up: 32 bytes are 256 bits, so 43
  // characters, while 24 bytes fill 32 exactly.
  const std::pair<size_t, size_t> lengths[] = {{32, 43}, {24, 32}, {16, 22}, {0, 0}};
  for (auto [bytes, chars] : lengths) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
      auto token = random_url_token(bytes);
      EXPECT_EQ(token.size(), chars);
      EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      seen.insert(token);
    }
    // Zero bytes give the same empty token 20 times, so the set holds one entry.
    EXPECT_EQ(seen.size(), bytes == 0 ? 1u : 20u);
  }
}

TEST(HexEncode, WritesTwoLowerCaseDigitsPerByte) {
  // The explicit length is needed because the literal starts with a zero byte, where a plain C
  // string would end.
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xff\x10", 4)), "000fff10");
  EXPECT_EQ(hex_encode(""), "");
}

TEST(Sha256Hex, GivesThePublishedDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PkceChallenge, ReproducesTheExampleOfRfc7636) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DecodeJwtPayload, ReadsTheSecondPartUnderEitherBase64Form) {
  struct Case {
    std::string token;
    std::string result;  // the claims' JSON text, or the error
  };
  // eyJhIjoxfQ is {"a":1}: 7 bytes are 56 bits, but 10 characters carry 60, so the last four must
  // be zero. Ending in R instead of Q sets one of them.
  const Case cases[] = {
      {"no-dots-at-all", "Invalid JWT"},
      {"header.", "Invalid JWT JSON"},
      {"h.eyJzdWIiOiJ4In0", R"({"sub":"x"})"},            // two parts
      {"h.eyJzdWIiOiJ4In0.sig", R"({"sub":"x"})"},
      {"h.eyJzdWIiOiJ4In0.sig.more.parts", R"({"sub":"x"})"},
      {"h.eyJhIjoxfQ==.s", R"({"a":1})"},                 // padded: second attempt
      {"h.eyJhIjoxfQ=.s", "Failed to decode JWT payload"},  // wrong padding
      {"h.eyJh+joxfQ.s", "Failed to decode JWT payload"},
      {"h.eyJh/joxfQ.s", "Failed to decode JWT payload"},
      {"h.eyJhIjoxfQx.s", "Failed to decode JWT payload"},  // one character over
      {"h.eyJhIjoxfR.s", "Failed to decode JWT payload"},   // unused bits set
      {"h.WzEsMl0.s", "[1,2]"},
      {"h.InRleHQi.s", "\"text\""},
      {"h.eyJhIjoxfSAg.s", R"({"a":1})"},                 // white space after the value
      {"h.eyJhIjoxfSB4.s", "Invalid JWT JSON"},           // something else after it
  };
  for (const auto& c : cases) {
    auto claims = decode_jwt_payload(c.token);
    EXPECT_EQ(claims ? claims->dump() : claims.error(), c.result) << c.token;
  }
}

}  // namespace
}  // namespace corvamote::accounts
