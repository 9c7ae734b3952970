#include <gtest/gtest.h>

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

TEST(Utf8, LowersAsciiOnly) {
  EXPECT_EQ(utf8::ascii_lower("ZOOM.Exe"), "zoom.exe");
  EXPECT_EQ(utf8::ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

}  // namespace
}  // namespace corvamote
