#include <gtest/gtest.h>

#include <cstdint>

#include "core/base64.h"
#include "core/utf8.h"

namespace corvamote {
namespace {

TEST(Base64Standard, PadsAndUsesTheStandardAlphabet) {
  EXPECT_EQ(base64_standard(""), "");
  EXPECT_EQ(base64_standard("a"), "YQ==");
  EXPECT_EQ(base64_standard("ab"), "YWI=");
  EXPECT_EQ(base64_standard("abc"), "YWJj");
  EXPECT_EQ(base64_standard(std::string("\xFB\xFF\xBF", 3)), "+/+/");
  EXPECT_EQ(base64_standard(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(Utf8, ValidityFollowsTheUnicodeRules) {
  EXPECT_TRUE(utf8::is_valid("zoom.exe"));
  EXPECT_TRUE(utf8::is_valid("\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(utf8::is_valid("a\xFF" "b"));
  EXPECT_FALSE(utf8::is_valid("\xE2\x82"));          // truncated
  EXPECT_FALSE(utf8::is_valid("\xC0\xAF"));          // overlong
  EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Utf8, DecodesOneSequenceOrTakesItsMaximalSubpart) {
  struct Case {
    std::string bytes;
    size_t length;
    bool valid;
    char32_t code_point;
  };
  const Case cases[] = {
      {"A", 1, true, U'A'},
      {std::string(1, '\0'), 1, true, 0},
      {"\xC2\x85x", 2, true, 0x85},
      {"\xE3\x80\x80", 3, true, 0x3000},
      {"\xF0\x9F\x98\x80", 4, true, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
      {"\xE2\x82", 2, false, 0},          // truncated at the end
      {"\xF0\x9F\x98" "A", 3, false, 0},  // cut off by the next character
      {"\x80", 1, false, 0},               // a lone continuation byte
      {"\xC0\xAF", 1, false, 0},           // overlong lead
      {"\xE0\x80\xAF", 1, false, 0},       // overlong second byte
      {"\xED\xA0\x80", 1, false, 0},       // surrogate
      {"\xF4\x90\x80\x80", 1, false, 0},   // above U+10FFFF
      {"\xFF", 1, false, 0},
  };
  for (const auto& c : cases) {
    const auto d = utf8::decode_one(c.bytes);
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(static_cast<uint32_t>(d.code_point), static_cast<uint32_t>(c.code_point)) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, LowersAsciiOnly) {
  EXPECT_EQ(utf8::ascii_lower("ZOOM.Exe"), "zoom.exe");
  EXPECT_EQ(utf8::ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

}  // namespace
}  // namespace corvamote
